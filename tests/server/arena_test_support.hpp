#pragma once
// A real server on 127.0.0.1 with an ephemeral port, a clock the tests move, and
// synchronous HTTP and WebSocket clients speaking to it over loopback.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hub.hpp"
#include "join_identity.hpp"
#include "server.hpp"

namespace arena_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using corvana::arena::Millis;

// 2026-01-01T00:00:00.000Z
inline constexpr Millis kStart = 1767225600000;

inline std::string fixture(const std::string& name) { return std::string(CORVANA_SERVER_FIXTURES) + "/" + name; }

inline void set_timeouts(tcp::socket& s) {
  timeval tv{3, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// A player's Ed25519 key, derived from a name so that every client of that name (a rejoin, a
// second server process) holds the same one.
struct PlayerKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  static PlayerKey of(std::string_view name) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    const std::string tagged = "arena-test-key\n" + std::string(name);
    unsigned char seed[crypto_sign_SEEDBYTES];
    crypto_generichash(seed, sizeof seed, reinterpret_cast<const unsigned char*>(tagged.data()), tagged.size(),
                       nullptr, 0);
    PlayerKey k;
    crypto_sign_seed_keypair(k.pk, k.sk, seed);
    return k;
  }
  std::string public_key() const { return base64url(pk, sizeof pk); }
  std::string sign(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return base64url(sig, sizeof sig);
  }
  // ROOM_JOIN's identity: this key's proof of `player_id` in `room_id` under `challenge`.
  json::object identity(std::string_view room_id, std::string_view player_id, std::string_view challenge) const {
    return {{"public_key", public_key()},
            {"signature", sign(corvana::arena::join_proof_message(room_id, player_id, challenge))}};
  }
};

struct HttpResult {
  unsigned status = 0;
  json::value body;
  http::response<http::string_body> raw;
};

class TestServer {
 public:
  explicit TestServer(std::function<void(corvana::arena::Config&)> tweak = {}) {
    dir_ = std::filesystem::temp_directory_path() /
           ("arena-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir_);
    config.port = 0;
    config.data_dir = dir_.string();
    config.chart_master = fixture("chart-master.json");
    config.tick = 1000;  // tests drive deadlines with advance()
    config.messages_per_second = 1000;
    // Every test client comes from 127.0.0.1; the per-address limits have tests of their own.
    config.room_create_per_minute = 0;
    config.feedback_per_minute = 0;
    if (tweak) tweak(config);
    clock = std::make_shared<corvana::arena::ManualClock>(kStart);
    server = std::make_unique<corvana::arena::Server>(config, clock, std::make_shared<corvana::arena::SeededRandom>(7));
    port = server->listen();
    server->start_thread();
  }
  ~TestServer() {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Moves the clock and applies the deadlines at once.
  void advance(Millis ms) {
    clock->advance(ms);
    server->call([this] { server->hub().tick(); });
  }
  Millis now() const { return clock->now_ms(); }

  HttpResult request(http::verb verb, const std::string& target, const std::string& body = {},
                     std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& from = {}) {
    return request_to(port, verb, target, body, std::move(headers), from);
  }

  // One request on a connection of its own to the server on this port, from the loopback
  // address `from` when given (any of 127.0.0.0/8 reaches the server).
  static HttpResult request_to(std::uint16_t port, http::verb verb, const std::string& target,
                               const std::string& body = {},
                               std::vector<std::pair<std::string, std::string>> headers = {},
                               const std::string& from = {}) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    if (!from.empty()) {
      sock.open(tcp::v4());
      sock.bind({asio::ip::make_address(from), 0});
    }
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    set_timeouts(sock);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json; charset=utf-8");
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    HttpResult r;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    http::read(sock, buf, parser);
    r.raw = parser.release();
    r.status = r.raw.result_int();
    boost::system::error_code ec;
    r.body = json::parse(r.raw.body(), ec);
    return r;
  }
  HttpResult get(const std::string& target) { return request(http::verb::get, target); }
  HttpResult post(const std::string& target, const json::value& body) {
    return request(http::verb::post, target, json::serialize(body));
  }

  std::string create_room(json::object overrides = {}) {
    json::object s{{"visibility", "PUBLIC"}, {"join_code", nullptr}, {"mode", "ARENA"}, {"win_metric", "SCORE"},
                   {"play_style", "SP"},     {"level_filter", "ANY"}, {"room_comment", ""}, {"max_players", 4}};
    for (auto& [k, v] : overrides) s[k] = v;
    auto r = post("/api/rooms", s);
    EXPECT_EQ(r.status, 201u) << r.raw.body();
    return std::string(r.body.at("room_id").as_string());
  }

  corvana::arena::Config config;
  std::shared_ptr<corvana::arena::ManualClock> clock;
  std::unique_ptr<corvana::arena::Server> server;
  std::uint16_t port = 0;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
};

// Where a room connection comes from: a loopback source address and extra headers of the
// upgrade request (a proxy's X-Forwarded-For, say).
struct WsFrom {
  std::string address;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One player's room connection.
class WsClient {
 public:
  WsClient(TestServer& srv, std::string room_id, std::string player_id, const WsFrom& from)
      : room_id_(std::move(room_id)), player_id_(std::move(player_id)), ws_(ioc_) {
    auto& sock = ws_.next_layer();
    sock.open(tcp::v4());
    if (!from.address.empty()) sock.bind({asio::ip::make_address(from.address), 0});
    sock.connect({asio::ip::make_address("127.0.0.1"), srv.port});
    set_timeouts(sock);
    ws_.set_option(websocket::stream_base::decorator([headers = from.headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.insert(k, v);
    }));
    ws_.handshake("127.0.0.1", "/api/rooms/" + room_id_ + "/ws");
    take_challenge();
  }
  // receive_buffer > 0 shrinks the socket's receive buffer, so that a client that stops
  // reading holds up the server after little data.
  WsClient(TestServer& srv, std::string room_id, std::string player_id, int receive_buffer = 0)
      : WsClient(srv.port, std::move(room_id), std::move(player_id), receive_buffer) {}
  WsClient(std::uint16_t port, std::string room_id, std::string player_id, int receive_buffer = 0)
      : room_id_(std::move(room_id)), player_id_(std::move(player_id)), ws_(ioc_) {
    auto& sock = ws_.next_layer();
    if (receive_buffer > 0) {
      sock.open(tcp::v4());
      sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    set_timeouts(sock);
    ws_.handshake("127.0.0.1", "/api/rooms/" + room_id_ + "/ws");
    take_challenge();
  }

  void send_raw(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send(const std::string& type, json::object payload = {}) {
    json::object env{{"type", type},
                     {"client_msg_id", "m-" + std::to_string(++counter_)},
                     {"room_id", room_id_},
                     {"player_id", player_id_},
                     {"payload", std::move(payload)}};
    send_raw(json::serialize(env));
  }
  // ROOM_JOIN, proving the player id with `key` unless it is reset (an unproven join, as
  // from a client that predates the proof).
  void join(const std::string& name, std::optional<std::string> code = std::nullopt,
            std::optional<std::string> member_token = std::nullopt) {
    json::object p{{"display_name", name}, {"source", "inf_daken_counter"}};
    if (code) p["join_code"] = *code;
    if (member_token) p["member_token"] = *member_token;
    if (key) p["identity"] = key->identity(room_id_, player_id_, challenge);
    send("ROOM_JOIN", std::move(p));
  }

  // The next message of any type.
  json::object read() {
    // Reads with a deadline so that a missing message fails the test instead of hanging it.
    beast::flat_buffer buf;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buf, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(3));
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      ioc_.restart();
      ioc_.run();
      throw std::runtime_error("timed out waiting for a message");
    }
    if (ec) throw beast::system_error(ec);
    texts.push_back(beast::buffers_to_string(buf.data()));
    auto v = json::parse(texts.back()).as_object();
    std::string type(v.at("type").as_string());
    types.push_back(type);
    const auto& payload = v.at("payload").as_object();
    if (type == "ROOM_UPDATED" || type == "ROOM_JOIN_ACCEPTED" || type == "STATE_SNAPSHOT")
      snapshot = payload.at("room_state_snapshot").as_object();
    if (type == "ROOM_JOIN_ACCEPTED") member_token = std::string(payload.at("member_token").as_string());
    return v;
  }
  // Reads until a message of this type and returns its payload.
  json::object expect(const std::string& type) {
    for (int i = 0; i < 200; ++i) {
      auto v = read();
      if (v.at("type").as_string() == type) {
        last_envelope = v;
        return v.at("payload").as_object();
      }
    }
    ADD_FAILURE() << "no " << type;
    return {};
  }
  // Everything received up to now: the server answers PING in order, so all messages
  // already queued for this connection come first.
  std::vector<std::string> sync() {
    std::size_t from = types.size();
    send("PING");
    expect("PONG");
    return std::vector<std::string>(types.begin() + static_cast<long>(from), types.end() - 1);
  }
  json::object error() { return expect("ERROR"); }
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  // Drops the TCP connection without a close handshake, like a lost network.
  void drop() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }
  websocket::stream<tcp::socket>& stream() { return ws_; }
  const std::string& room_id() const { return room_id_; }
  const std::string& player_id() const { return player_id_; }
  // Reads snapshots until this member shows `player` with the given connected flag.
  void await_connected(const std::string& player, bool connected) {
    for (int i = 0; i < 50; ++i) {
      if (snapshot.contains("players"))
        for (const auto& p : snapshot.at("players").as_array())
          if (p.at("player_id") == player.c_str() && p.at("connected") == connected) return;
      expect("ROOM_UPDATED");
    }
    ADD_FAILURE() << player << " never showed connected=" << connected;
  }

  // Whether any message this connection received so far holds `needle` in its text.
  bool received(std::string_view needle) const {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(needle) != std::string::npos; });
  }

  json::object snapshot;
  std::string challenge;     // this connection's JOIN_CHALLENGE
  // The key join() proves the player id with: by default the one derived from the id.
  std::optional<PlayerKey> key;
  std::string member_token;  // from this connection's ROOM_JOIN_ACCEPTED
  std::vector<std::string> texts;  // every message received, as sent
  json::object last_envelope;
  std::vector<std::string> types;

 private:
  // The server's first message on a room connection is its JOIN_CHALLENGE.
  void take_challenge() {
    key = PlayerKey::of(player_id_);
    auto first = read();
    if (first.at("type") != "JOIN_CHALLENGE") throw std::runtime_error("the first message is not JOIN_CHALLENGE");
    challenge = std::string(first.at("payload").at("challenge").as_string());
  }

  std::string room_id_, player_id_;
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  int counter_ = 0;
};

inline bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace arena_test
