// Load generator for corvana-arena-server on loopback.
//
// Forks a server (own process, own descriptor table), creates rooms of four players over
// HTTP, joins every player over WebSocket (each proving its player id with a key of its own,
// as the app does, unless --unproven), plays ARENA matches, and measures the time from
// one RESULT_SUBMIT until every member of that room has the ROOM_UPDATED it causes.
// Bounded: a fixed number of connections, at most --max-seconds, then it stops by itself.
//
// The generator is a process of its own and must not be the bottleneck: during play it
// reads only the type of most messages and parses the host's snapshots in full. With
// --server-cpu/--client-cpu both processes are pinned to separate cores, and each one's
// CPU time during the measured play is reported next to the latencies.
#include <cstdlib>
#include <sched.h>
#include <sodium.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "hub.hpp"
#include "join_identity.hpp"
#include "server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  int connections = 1000;
  int interval_ms = 1000;  // one RESULT_SUBMIT per room per interval
  double rate = 0;         // submits per second over all rooms; sets the interval when given
  int play_seconds = 0;    // measured play; 0: until every match has finished
  // Each room's first submit comes at random within this many intervals. With 1 every room
  // plays its rounds in the same second, so all rounds and matches end together (the worst
  // case); with 4 the round ends spread over a round's worth of submits.
  int stagger = 1;
  int max_seconds = 120;
  int server_cpu = -1, client_cpu = -1;
  std::string chart_master;
  bool rated = true;  // PUBLIC rooms write ratings at the end of each match
  bool prove = true;  // joins prove their player ids (the server checks and binds them)
  // The server's store in this PostgreSQL database (an empty one: the players' ids are bound
  // to this run's keys); empty: a SQLite file in a folder of the run's own. Also read from
  // CORVANA_ARENA_DATABASE, to keep a password off the command line.
  std::string database;
};

bool g_prove = true;

std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

bool pin_to_cpu(int cpu) {
  if (cpu < 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// User + system CPU time of a process in milliseconds, from /proc.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the command name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time a process spent runnable but waiting for a CPU, in milliseconds (other work on a
// shared machine shows up here, not in the CPU time).
double run_queue_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double on_cpu_ns = 0, waiting_ns = -1;
  if (!(in >> on_cpu_ns >> waiting_ns)) return -1;
  return waiting_ns / 1e6;
}

// The server writes "type" first in every envelope; anything else is parsed in full.
std::string_view message_type(std::string_view text) {
  constexpr std::string_view prefix = R"({"type":")";
  if (!text.starts_with(prefix)) return {};
  auto end = text.find('"', prefix.size());
  return end == std::string_view::npos ? std::string_view() : text.substr(prefix.size(), end - prefix.size());
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct RoomRun;

struct Client : std::enable_shared_from_this<Client> {
  Client(asio::io_context& ioc, RoomRun& room, int seat) : ws(ioc), room(room), seat(seat) {}
  websocket::stream<beast::tcp_stream> ws;
  RoomRun& room;
  int seat;
  std::string player_id;
  std::string challenge;  // the connection's JOIN_CHALLENGE
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  beast::flat_buffer buffer;
  std::deque<std::string> out;
  bool writing = false, picked = false, connected = false;

  void send(const std::string& type, json::object payload);
  // ROOM_JOIN with the connection's proof of the player id.
  void join(json::object payload);
  void on_text(std::string_view text, Clock::time_point at);
  void on_message(const json::object& msg);
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      auto at = Clock::now();
      std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
      self->on_text(text, at);
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }
  void flush() {
    if (writing || out.empty()) return;
    writing = true;
    ws.async_write(asio::buffer(out.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing = false;
      if (ec) return;
      self->out.pop_front();
      self->flush();
    });
  }
};

struct Stats {
  std::vector<double> latencies_ms;
  int rooms_playing = 0, rooms_done = 0, joined = 0, connected = 0;
  long submits = 0, late = 0, errors = 0;  // late: a room's turn came while its last submit was in flight
  std::string first_error;
};

struct RoomRun {
  std::string id, join_code;
  std::vector<std::shared_ptr<Client>> seats;
  std::vector<std::string> charts;
  Stats& stats;
  bool started = false, playing = false, done = false;
  // Measurement of one submit.
  int awaiting = 0;
  Clock::time_point sent_at;
  std::vector<bool> seen;
  json::object host_snapshot;
  explicit RoomRun(Stats& s) : stats(s) {}

  void submit_next() {
    if (!playing || done) return;
    if (awaiting > 0) {
      ++stats.late;
      return;
    }
    if (host_snapshot.at("room_state") != "PLAYING") return;
    const auto& cur = host_snapshot.at("current_round");
    if (!cur.is_object()) return;
    const auto& confirmed = cur.at("confirmed").as_array();
    for (auto& c : seats) {
      bool has = std::any_of(confirmed.begin(), confirmed.end(),
                             [&](const json::value& x) { return x.at("player_id") == c->player_id.c_str(); });
      if (has) continue;
      awaiting = static_cast<int>(seats.size());
      seen.assign(seats.size(), false);
      sent_at = Clock::now();
      ++stats.submits;
      static int counter = 0;
      c->send("RESULT_SUBMIT", {{"request_id", "req-" + std::to_string(++counter)},
                                {"round_index", cur.at("round_index")},
                                {"observed_key", cur.at("expected_key")},
                                {"metric_value", 1000 + c->seat}});
      return;
    }
  }
};

void Client::send(const std::string& type, json::object payload) {
  static std::uint64_t n = 0;
  json::object env{{"type", type},
                   {"client_msg_id", "m" + std::to_string(++n)},
                   {"room_id", room.id},
                   {"player_id", player_id},
                   {"payload", std::move(payload)}};
  out.push_back(json::serialize(env));
  flush();
}

void Client::join(json::object payload) {
  if (g_prove) {
    const std::string text = corvana::arena::join_proof_message(room.id, player_id, challenge);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    payload["identity"] = {{"public_key", base64url(pk, sizeof pk)}, {"signature", base64url(sig, sizeof sig)}};
  }
  send("ROOM_JOIN", std::move(payload));
}

void Client::on_text(std::string_view text, Clock::time_point at) {
  std::string_view type = message_type(text);
  if (type == "ROOM_UPDATED" && room.awaiting > 0 && !room.seen[seat]) {
    room.seen[seat] = true;
    if (--room.awaiting == 0)
      room.stats.latencies_ms.push_back(std::chrono::duration<double, std::milli>(at - room.sent_at).count());
  }
  // While the room plays, guests only count updates; the host follows the snapshots.
  bool needed = type.empty() || type == "ERROR" || !room.playing ||
                (seat == 0 && (type == "ROOM_UPDATED" || type == "ROOM_JOIN_ACCEPTED"));
  if (!needed) return;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (!ec && v.is_object()) on_message(v.as_object());
}

void Client::on_message(const json::object& msg) {
  std::string_view type = msg.at("type").as_string();
  const auto& payload = msg.at("payload").as_object();
  if (type == "ERROR" || type == "ROOM_JOIN_REJECTED" || type == "PICK_REJECTED" || type == "START_MATCH_REJECTED") {
    if (room.stats.errors++ == 0) room.stats.first_error = json::serialize(msg);
    return;
  }
  if (type == "JOIN_CHALLENGE") {
    // The host joins once all four connections have theirs; the guests after the host.
    challenge = std::string(payload.at("challenge").as_string());
    connected = true;
    bool all = std::all_of(room.seats.begin(), room.seats.end(), [](auto& x) { return x->connected; });
    if (all) room.seats[0]->join({{"display_name", "HOST"}, {"source", "inf-notebook"}, {"join_code", room.join_code}});
    return;
  }
  if (type == "ROOM_JOIN_ACCEPTED") {
    ++room.stats.joined;
    if (seat == 0) {
      for (std::size_t i = 1; i < room.seats.size(); ++i)
        room.seats[i]->join(
            {{"display_name", "P" + std::to_string(i)}, {"source", "inf-notebook"}, {"join_code", room.join_code}});
    } else {
      send("READY_SET", {{"ready", true}});
    }
  }
  if (type != "ROOM_UPDATED" && type != "ROOM_JOIN_ACCEPTED") return;
  const auto& snap = payload.at("room_state_snapshot").as_object();
  std::string_view state = snap.at("room_state").as_string();
  if (seat == 0) {
    room.host_snapshot = snap;
    const auto& players = snap.at("players").as_array();
    bool all_ready = players.size() == room.seats.size() &&
                     std::all_of(players.begin(), players.end(), [](const json::value& p) { return p.at("ready") == true; });
    if (state == "LOBBY" && all_ready && !room.started) {
      room.started = true;
      send("START_MATCH", {{"request_id", "start"}});
    }
    if (state == "PLAYING" && !room.playing) {
      room.playing = true;
      ++room.stats.rooms_playing;
    }
    if (state == "RESULT" && !room.done) {
      room.done = true;
      ++room.stats.rooms_done;
    }
  }
  if (state == "PICKING" && !picked) {
    picked = true;
    send("PICK_SUBMIT", {{"request_id", "pick"}, {"pick_chart_key", room.charts[seat]}});
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto idx = static_cast<std::size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5));
  return v[idx];
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--connections") opt.connections = std::stoi(next());
    else if (a == "--interval-ms") opt.interval_ms = std::stoi(next());
    else if (a == "--rate") opt.rate = std::stod(next());
    else if (a == "--play-seconds") opt.play_seconds = std::stoi(next());
    else if (a == "--stagger") opt.stagger = std::stoi(next());
    else if (a == "--max-seconds") opt.max_seconds = std::stoi(next());
    else if (a == "--server-cpu") opt.server_cpu = std::stoi(next());
    else if (a == "--client-cpu") opt.client_cpu = std::stoi(next());
    else if (a == "--chart-master") opt.chart_master = next();
    else if (a == "--unrated") opt.rated = false;
    else if (a == "--unproven") opt.prove = false;
    else if (a == "--database") opt.database = next();
    else {
      std::cout << "Usage: arena_load [--connections N (multiple of 4, at most 16000)]\n"
                   "                  [--interval-ms MS | --rate SUBMITS_PER_SECOND] [--play-seconds S]\n"
                   "                  [--stagger INTERVALS] [--max-seconds S] [--server-cpu N] [--client-cpu N]\n"
                   "                  [--chart-master PATH] [--unrated] [--unproven] [--database CONNINFO]\n";
      return a == "--help" ? 0 : 2;
    }
  }
  if (const char* db = std::getenv("CORVANA_ARENA_DATABASE"); db && opt.database.empty()) opt.database = db;
  if (opt.rate > 0) opt.interval_ms = static_cast<int>(std::lround(opt.connections / 4 * 1000.0 / opt.rate));
  if (opt.connections < 4 || opt.connections > 16000 || opt.connections % 4 != 0 || opt.max_seconds < 1 ||
      opt.max_seconds > 600 || opt.interval_ms < 10 || opt.play_seconds < 0 || opt.rate < 0 ||
      opt.stagger < 1 || opt.stagger > 64) {
    std::cerr << "arena_load: connections must be a multiple of 4 in 4..16000, max-seconds 1..600, "
                 "an interval of at least 10 ms\n";
    return 2;
  }
  if (opt.chart_master.empty()) opt.chart_master = corvana::arena::default_chart_master_path(argv[0]);
  g_prove = opt.prove;
  if (sodium_init() < 0) {
    std::cerr << "arena_load: libsodium could not be initialised\n";
    return 1;
  }
  // Both processes hold one descriptor per connection plus a few.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(opt.connections + 200)) {
    std::cerr << "arena_load: descriptor limit " << lim.rlim_cur << " is too low\n";
    return 1;
  }

  int port_pipe[2], stats_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(stats_pipe) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(port_pipe[0]);
    close(stats_pipe[0]);
    prctl(PR_SET_NAME, "arena-server");
    if (!pin_to_cpu(opt.server_cpu)) _exit(1);
    corvana::arena::Config config;
    config.port = 0;
    config.chart_master = opt.chart_master;
    config.data_dir = "/tmp/arena-load-" + std::to_string(getpid());
    config.database = opt.database;
    config.max_connections = 20000;
    config.max_rooms = 10000;
    config.messages_per_second = 1000;
    config.room_create_per_minute = 0;  // every room comes from this one address
    config.write_queue_limit = 4096;
    config.durations.first_round_lead = 0;
    config.durations.result_phase = 0;
    try {
      corvana::arena::Server server(config, std::make_shared<corvana::arena::SystemClock>(),
                                    std::make_shared<corvana::arena::SeededRandom>(1));
      std::uint16_t port = server.listen();
      if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
      close(port_pipe[1]);
      server.run(true);
      // The store's transactions over the run, for the parent's report.
      std::uint64_t counts[2] = {server.hub().committer()->commits(), server.hub().committer()->committed_matches()};
      if (write(stats_pipe[1], counts, sizeof counts) != sizeof counts) _exit(1);
    } catch (const std::exception& e) {
      std::cerr << "arena_load server: " << e.what() << "\n";
      _exit(1);
    }
    std::error_code ec;
    std::filesystem::remove_all(config.data_dir, ec);
    _exit(0);
  }
  close(port_pipe[1]);
  close(stats_pipe[1]);
  if (!pin_to_cpu(opt.client_cpu)) {
    std::cerr << "arena_load: cannot pin to cpu " << opt.client_cpu << "\n";
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 1;
  }
  std::uint16_t port = 0;
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) {
    std::cerr << "arena_load: server did not start\n";
    waitpid(child, nullptr, 0);
    return 1;
  }
  auto stop_child = [&] {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  };
  auto deadline = Clock::now() + std::chrono::seconds(opt.max_seconds);
  long rss_idle = rss_kib(child);
  std::printf("server pid %d on port %u\n", static_cast<int>(child), port);
  std::fflush(stdout);

  asio::io_context ioc;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  Stats stats;
  double play_seconds_measured = 0;
  std::vector<std::unique_ptr<RoomRun>> rooms;
  int room_count = opt.connections / 4;
  try {
    // Rooms over one keep-alive HTTP connection.
    tcp::socket http_sock(ioc);
    http_sock.connect(ep);
    beast::flat_buffer hb;
    auto request = [&](http::verb verb, const std::string& target, const std::string& body) {
      http::request<http::string_body> req{verb, target, 11};
      req.set(http::field::host, "127.0.0.1");
      req.set(http::field::content_type, "application/json; charset=utf-8");
      req.keep_alive(true);
      req.body() = body;
      req.prepare_payload();
      http::write(http_sock, req);
      http::response<http::string_body> res;
      http::read(http_sock, hb, res);
      return json::parse(res.body());
    };
    auto charts = request(http::verb::get, "/api/charts?play_style=SP&limit=4", "");
    std::vector<std::string> keys;
    for (const auto& c : charts.at("charts").as_array()) keys.emplace_back(c.at("chart_key").as_string());
    if (keys.size() < 4) throw std::runtime_error("the chart master needs 4 SP charts");
    auto t_rooms = Clock::now();
    std::string visibility = opt.rated ? "PUBLIC" : "PRIVATE";
    for (int r = 0; r < room_count; ++r) {
      auto res = request(http::verb::post, "/api/rooms",
                         R"({"visibility":")" + visibility + R"(","join_code":null,"mode":"ARENA","win_metric":"SCORE",)"
                         R"("play_style":"SP","level_filter":"ANY","room_comment":"load","max_players":4})");
      auto room = std::make_unique<RoomRun>(stats);
      room->id = std::string(res.at("room_id").as_string());
      if (res.at("settings").at("join_code").is_string())
        room->join_code = std::string(res.at("settings").at("join_code").as_string());
      room->charts = keys;
      rooms.push_back(std::move(room));
    }
    std::printf("rooms created: %d in %.0f ms\n", room_count,
                std::chrono::duration<double, std::milli>(Clock::now() - t_rooms).count());

    // Connect every player; the host joins when its room's four sockets are open.
    auto t_conn = Clock::now();
    for (auto& room : rooms) {
      for (int s = 0; s < 4; ++s) {
        auto c = std::make_shared<Client>(ioc, *room, s);
        c->player_id = room->id + "-p" + std::to_string(s);
        crypto_sign_keypair(c->pk, c->sk);
        room->seats.push_back(c);
      }
      for (auto& c : room->seats) {
        beast::get_lowest_layer(c->ws).async_connect(ep, [c, &stats, &ep](beast::error_code ec) {
          if (ec) return;
          (void)ep;
          beast::error_code nd;
          beast::get_lowest_layer(c->ws).socket().set_option(tcp::no_delay(true), nd);
          c->ws.async_handshake("127.0.0.1", "/api/rooms/" + c->room.id + "/ws", [c, &stats](beast::error_code ec2) {
            if (ec2) return;
            ++stats.connected;
            c->read();  // the server's JOIN_CHALLENGE comes first
          });
        });
      }
    }
    auto run_until = [&](auto done) {
      while (!done() && Clock::now() < deadline) ioc.run_for(std::chrono::milliseconds(20));
    };
    run_until([&] { return stats.rooms_playing == room_count; });
    double setup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_conn).count();
    long rss_loaded = rss_kib(child);
    std::printf("connections: %d open, %d joined, %d/%d rooms playing, setup %.0f ms\n", stats.connected, stats.joined,
                stats.rooms_playing, room_count, setup_ms);
    std::printf("server RSS: %ld KiB idle, %ld KiB loaded -> %.1f KiB per connection\n", rss_idle, rss_loaded,
                stats.connected ? double(rss_loaded - rss_idle) / stats.connected : 0.0);
    std::fflush(stdout);

    // Measured play: every room submits once per interval, phases spread at random. Each
    // timer keeps its own schedule, so a slow server does not lower the offered rate.
    std::mt19937 rng(42);
    std::vector<std::shared_ptr<asio::steady_timer>> timers;
    std::function<void(RoomRun*, std::shared_ptr<asio::steady_timer>)> arm = [&](RoomRun* room, auto timer) {
      timer->async_wait([&, room, timer](beast::error_code ec) {
        if (ec || room->done) return;
        room->submit_next();
        timer->expires_at(timer->expiry() + std::chrono::milliseconds(opt.interval_ms));
        arm(room, timer);
      });
    };
    double server_cpu0 = cpu_ms(child), client_cpu0 = cpu_ms(getpid());
    double server_wait0 = run_queue_ms(child), client_wait0 = run_queue_ms(getpid());
    auto t_play = Clock::now();
    for (auto& room : rooms) {
      auto timer = std::make_shared<asio::steady_timer>(ioc);
      timers.push_back(timer);
      timer->expires_after(std::chrono::milliseconds(rng() % (static_cast<std::uint64_t>(opt.interval_ms) * opt.stagger)));
      arm(room.get(), timer);
    }
    auto play_until = opt.play_seconds > 0 ? t_play + std::chrono::seconds(opt.play_seconds) : deadline;
    while (stats.rooms_done < stats.rooms_playing && Clock::now() < std::min(play_until, deadline))
      ioc.run_for(std::chrono::milliseconds(20));
    double play_s = std::chrono::duration<double>(Clock::now() - t_play).count();
    play_seconds_measured = play_s;
    double server_cpu = cpu_ms(child) - server_cpu0, client_cpu = cpu_ms(getpid()) - client_cpu0;
    double server_wait = run_queue_ms(child) - server_wait0, client_wait = run_queue_ms(getpid()) - client_wait0;
    for (auto& t : timers) t->cancel();
    const auto& lat = stats.latencies_ms;
    std::printf("offered: %.1f submits/s (one per room every %d ms, first within %d intervals); measured play %.1f s, "
                "%d/%d matches finished\n",
                room_count * 1000.0 / opt.interval_ms, opt.interval_ms, opt.stagger, play_s, stats.rooms_done,
                stats.rooms_playing);
    std::printf("achieved: %ld submits (%.1f/s), %zu measured, %ld turns missed while the last submit was open\n",
                stats.submits, stats.submits / std::max(play_s, 1e-9), lat.size(), stats.late);
    std::printf("RESULT_SUBMIT -> ROOM_UPDATED at every member: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(lat, 0.50), percentile(lat, 0.90), percentile(lat, 0.99),
                lat.empty() ? 0.0 : *std::max_element(lat.begin(), lat.end()));
    std::printf("CPU during play: server %.0f ms (%.0f%% of one core, %.1f us per submit), generator %.0f ms (%.0f%%)\n",
                server_cpu, 100 * server_cpu / (play_s * 1000), stats.submits ? 1000 * server_cpu / stats.submits : 0.0,
                client_cpu, 100 * client_cpu / (play_s * 1000));
    if (server_wait0 >= 0)
      std::printf("waiting for a CPU while runnable: server %.0f ms, generator %.0f ms\n", server_wait, client_wait);
    if (stats.errors) std::printf("refusals and errors: %ld, first: %s\n", stats.errors, stats.first_error.c_str());
    for (auto& room : rooms)
      for (auto& c : room->seats) {
        beast::error_code ec;
        beast::get_lowest_layer(c->ws).socket().close(ec);
      }
    ioc.run_for(std::chrono::milliseconds(200));
  } catch (const std::exception& e) {
    std::cerr << "arena_load: " << e.what() << "\n";
    stop_child();
    return 1;
  }
  stop_child();
  std::uint64_t counts[2] = {0, 0};
  if (read(stats_pipe[0], counts, sizeof counts) == sizeof counts)
    std::printf("store: %llu commits holding %llu matches (%.1f commits/s over the measured play)\n",
                static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1]),
                play_seconds_measured > 0 ? counts[0] / play_seconds_measured : 0.0);
  bool complete = opt.play_seconds > 0 ? stats.rooms_playing == room_count : stats.rooms_done == room_count;
  return complete && stats.errors == 0 ? 0 : 1;
}
