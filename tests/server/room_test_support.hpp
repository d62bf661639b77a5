#pragma once
// Rooms driven through the real server: a table of joined players and the messages a
// room test sends most.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arena_test_support.hpp"

namespace arena_test {

inline json::object key(const std::string& chart_key) {
  auto a = chart_key.find("::"), b = chart_key.find("::", a + 2);
  return {{"play_style", chart_key.substr(0, a)},
          {"difficulty", chart_key.substr(a + 2, b - a - 2)},
          {"title_search_key", chart_key.substr(b + 2)}};
}

inline std::string iso(Millis t) { return corvana::arena::iso8601(t); }

struct Player {
  std::string id, name;
  bool proves = true;  // joins with a proof of its player id
};

// A room with joined players (the first is host), guests ready.
struct Table {
  TestServer& srv;
  std::string room;
  std::vector<std::unique_ptr<WsClient>> c;
  int starts = 0;

  Table(TestServer& s, json::object settings, const std::vector<Player>& players, bool ready = true) : srv(s) {
    room = srv.create_room(std::move(settings));
    for (const auto& p : players) {
      c.push_back(std::make_unique<WsClient>(srv, room, p.id));
      if (!p.proves) c.back()->key.reset();
      c.back()->join(p.name);
      c.back()->expect("ROOM_JOIN_ACCEPTED");
    }
    if (ready)
      for (std::size_t i = 1; i < c.size(); ++i) c[i]->send("READY_SET", {{"ready", true}});
    for (auto& x : c) x->sync();
  }
  WsClient& operator[](std::size_t i) { return *c[i]; }
  // Everything any member sent so far is handled and its effects are read by every member.
  // Connections are served in no fixed order, so one pass only settles each member's own
  // messages; after it every broadcast they caused is queued, and the second pass reads it.
  void sync_all() {
    for (int pass = 0; pass < 2; ++pass)
      for (auto& x : c) x->sync();
  }
  void start() {
    c[0]->send("START_MATCH", {{"request_id", "start-" + std::to_string(++starts)}});
    for (auto& x : c) {
      auto n = x->expect("ROOM_NOTIFICATION");
      EXPECT_EQ(n.at("kind"), "match_found");
      x->expect("ROOM_UPDATED");
      EXPECT_EQ(x->snapshot.at("room_state"), "PICKING");
    }
  }
  void pick(std::size_t i, const std::string& chart_key) {
    c[i]->send("PICK_SUBMIT", {{"request_id", "pick-" + chart_key}, {"pick_chart_key", chart_key}});
    // Other players' picks are announced too; wait for this player's own.
    while (c[i]->expect("PICK_ACCEPTED").at("player_id") != c[i]->player_id().c_str()) {
    }
  }
  void submit(std::size_t i, int round, const std::string& chart_key, std::int64_t metric,
              std::string request_id = "") {
    if (request_id.empty()) request_id = "r" + std::to_string(round) + "-" + c[i]->player_id();
    c[i]->send("RESULT_SUBMIT", {{"request_id", request_id},
                                 {"round_index", round},
                                 {"observed_key", key(chart_key)},
                                 {"metric_value", metric}});
  }
  std::string expected(int round) {
    const auto& k = c[0]->snapshot.at("frozen_rounds").as_array().at(round).at("expected_key");
    return std::string(k.at("play_style").as_string()) + "::" + std::string(k.at("difficulty").as_string()) +
           "::" + std::string(k.at("title_search_key").as_string());
  }
};

inline const json::object& player_of(const json::array& list, const std::string& id) {
  for (const auto& p : list)
    if (p.at("player_id") == id.c_str()) return p.as_object();
  throw std::runtime_error("no player " + id);
}

}  // namespace arena_test
