#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"

namespace corvana::arena {

// Every length of the room life, in milliseconds.
struct Durations {
  Millis ready_check = 600'000;       // LOBBY wait before the room closes
  Millis picking = 120'000;           // PICKING window
  Millis first_round_lead = 5'000;    // round 0 starts this far after the picks freeze
  Millis result_phase = 15'000;       // pause between rounds
  Millis play_start = 55'000;         // MUSIC SELECT + PLAY START, before IN PLAY
  Millis soft_ttl = 180'000;          // IN PLAY window
  Millis result_deadline = 60'000;    // final RESULT phase
  Millis match_ttl = 1'800'000;       // whole match, from START_MATCH
  Millis rejoin = 60'000;             // a disconnected member may come back within this
  Millis closed_retention = 600'000;  // a closed room is remembered this long
};

struct Config {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8787;
  std::string data_dir = "arena-data";
  // A PostgreSQL database the server keeps its store in (libpq's connection string or a
  // postgresql:// address); empty: the SQLite file in data_dir. It may carry a password, so
  // it is never logged or shown.
  std::string database;
  std::string chart_master;  // empty: look next to the program and in the working folder
  Durations durations;
  std::size_t max_rooms = 5000;
  std::size_t max_connections = 20000;
  int messages_per_second = 20;    // per connection, burst twice that
  int join_failures_per_minute = 10;  // wrong join codes per address before refusing
  std::size_t write_queue_limit = 512;  // queued messages per connection
  Millis tick = 100;               // deadline check interval
  // Per remote address: room creations and feedback reports a minute, with a burst of
  // that many at once. 0 per minute: unlimited (load tests from one address).
  int room_create_per_minute = 10;
  int room_create_burst = 5;
  int feedback_per_minute = 5;
  int feedback_burst = 3;
  // Web origins allowed besides app://localhost and loopback development origins, for room
  // sockets, state-changing requests and CORS.
  std::vector<std::string> cors_origins;
  // Reverse proxies (their addresses as they connect) whose X-Forwarded-For names the client
  // that the per-address limits count; a request from anywhere else counts under its own
  // address whatever it sends.
  std::vector<std::string> trusted_proxies;
  std::optional<std::uint64_t> seed;
};

struct ConfigResult {
  Config config;
  bool show_help = false;
  std::string error;  // non-empty: refuse to start
};

// Flags win over environment variables (CORVANA_ARENA_*), which win over defaults.
ConfigResult parse_config(const std::vector<std::string>& args,
                          const std::function<std::optional<std::string>(const std::string&)>& env);

std::string help_text();

}  // namespace corvana::arena
