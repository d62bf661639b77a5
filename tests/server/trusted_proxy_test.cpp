// The address the per-address limits count behind a reverse proxy, through the real server:
// test connections come from different loopback addresses, one of them the trusted proxy.
#include <optional>

#include "arena_test_support.hpp"

using namespace arena_test;

namespace {

constexpr const char* kProxy = "127.0.0.2";
constexpr const char* kDirect = "127.0.0.3";  // a client that is not a trusted proxy

using Headers = std::vector<std::pair<std::string, std::string>>;

// One room creation a minute per address, with no burst beyond it: a second creation from
// the same address is refused until the (test-driven) clock moves.
void one_room_per_address(corvana::arena::Config& c) {
  c.trusted_proxies = {kProxy};
  c.room_create_per_minute = 1;
  c.room_create_burst = 1;
}

unsigned create_room(TestServer& srv, const std::string& from, const Headers& headers = {}) {
  json::object s{{"visibility", "PUBLIC"}, {"join_code", nullptr}, {"mode", "ARENA"}, {"win_metric", "SCORE"},
                 {"play_style", "SP"},     {"level_filter", "ANY"}, {"room_comment", ""}, {"max_players", 2}};
  return srv.request(http::verb::post, "/api/rooms", json::serialize(s), headers, from).status;
}

Headers xff(const std::string& value) { return {{"X-Forwarded-For", value}}; }

}  // namespace

TEST(TrustedProxy, TheRoomLimitCountsTheForwardedAddressOnlyFromATrustedProxy) {
  TestServer srv(one_room_per_address);
  // Behind the proxy, each forwarded client has its own allowance.
  EXPECT_EQ(create_room(srv, kProxy, xff("203.0.113.5")), 201u);
  EXPECT_EQ(create_room(srv, kProxy, xff("203.0.113.5")), 429u);
  EXPECT_EQ(create_room(srv, kProxy, xff("203.0.113.6")), 201u);
  // The proxy's own requests (no header) count under its address, apart from its clients.
  EXPECT_EQ(create_room(srv, kProxy), 201u);
  EXPECT_EQ(create_room(srv, kProxy), 429u);
  // X-Real-IP is not read: the request counts under the proxy, whose allowance is spent.
  EXPECT_EQ(create_room(srv, kProxy, {{"X-Real-IP", "192.0.2.50"}}), 429u);

  // A client sending the header straight to the server gains nothing by it.
  EXPECT_EQ(create_room(srv, kDirect, xff("198.51.100.1")), 201u);
  EXPECT_EQ(create_room(srv, kDirect, xff("198.51.100.2")), 429u);
  EXPECT_EQ(create_room(srv, kDirect, {{"X-Real-IP", "198.51.100.3"}}), 429u);
  // ... and the address it had is the one its allowance is kept under, whoever forwards it.
  EXPECT_EQ(create_room(srv, kProxy, xff(kDirect)), 429u);

  // A minute later every allowance is back.
  srv.advance(60'000);
  EXPECT_EQ(create_room(srv, kDirect, xff("198.51.100.2")), 201u);
  EXPECT_EQ(create_room(srv, kProxy, xff("203.0.113.5")), 201u);
}

TEST(TrustedProxy, ForwardedHeadersAsProxiesAndClientsWriteThem) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;  // X-Forwarded-For field lines, in order
    std::optional<std::string> counted;  // the address counted (written another way); none: the proxy's
  };
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1, ";
  many += "203.0.113.10";
  const std::vector<Case> cases{
      {"one address", {"203.0.113.7"}, "203.0.113.7"},
      {"garbage", {"not-an-address"}, std::nullopt},
      {"empty", {""}, std::nullopt},
      {"only commas", {" , ,"}, std::nullopt},
      {"the client's own entries before the proxy's", {"1.1.1.1, garbage, 203.0.113.8"}, "203.0.113.8"},
      {"garbage as the last hop", {"203.0.113.9, garbage"}, std::nullopt},
      {"a thousand hops", {many}, "203.0.113.10"},
      {"IPv4 with a port", {"203.0.113.11:5123"}, "203.0.113.11"},
      {"IPv4 with a port out of shape", {"203.0.113.14:123456"}, std::nullopt},
      {"IPv6 written out long", {"2001:DB8:0:0:0:0:0:1"}, "2001:db8::1"},
      {"IPv6 in brackets with a port", {"[2001:db8::2]:443"}, "2001:db8::2"},
      {"IPv6 in brackets", {"  [2001:db8::4]  "}, "2001:0db8::4"},
      {"IPv4-mapped IPv6", {"::ffff:203.0.113.12"}, "203.0.113.12"},
      {"IPv4 in brackets", {"[203.0.113.13]"}, std::nullopt},
      {"an unclosed bracket", {"[2001:db8::3"}, std::nullopt},
      {"two field lines: the last one's last element", {"198.51.100.20", "203.0.113.15, 203.0.113.16"},
       "203.0.113.16"},
      // A client on the proxy's own machine: what it wrote before the proxy's entry is ignored.
      {"the proxy's own address as the last hop", {"203.0.113.17, 127.0.0.2"}, std::nullopt},
      {"an IPv6 last hop after IPv4 ones", {"203.0.113.18, 2001:db8::5"}, "2001:db8::5"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TestServer srv(one_room_per_address);
    Headers headers;
    for (const auto& line : k.lines) headers.emplace_back("X-Forwarded-For", line);
    EXPECT_EQ(create_room(srv, kProxy, headers), 201u);
    // The allowance spent is the counted address's, and no other.
    if (k.counted) EXPECT_EQ(create_room(srv, kProxy, xff(*k.counted)), 429u);
    else EXPECT_EQ(create_room(srv, kProxy), 429u);
    EXPECT_EQ(create_room(srv, kProxy, xff("192.0.2.222")), 201u);
  }
}

// Wrong join codes are counted per address too, on the room sockets.
TEST(TrustedProxy, JoinFailuresCountTheForwardedAddressOnlyFromATrustedProxy) {
  TestServer srv([](corvana::arena::Config& c) {
    c.trusted_proxies = {kProxy};
    c.join_failures_per_minute = 2;
  });
  auto created = srv.post("/api/rooms", {{"visibility", "PRIVATE"}, {"join_code", "ABCDEFGH"}, {"mode", "ARENA"},
                                         {"win_metric", "SCORE"}, {"play_style", "SP"}, {"level_filter", "ANY"},
                                         {"room_comment", ""}, {"max_players", 4}});
  std::string room(created.body.at("room_id").as_string());
  int n = 0;
  auto join = [&](const std::string& from, const Headers& headers, const std::string& code) {
    WsClient c(srv, room, "p" + std::to_string(++n), WsFrom{from, headers});
    c.join("P", code);
    auto v = c.read();
    return std::string(v.at("type").as_string()) == "ROOM_JOIN_ACCEPTED"
               ? std::string("ACCEPTED")
               : std::string(v.at("payload").at("reason").as_string());
  };
  // Behind the proxy: the client who guessed is stopped, another client is not.
  EXPECT_EQ(join(kProxy, xff("203.0.113.5"), "WRONGONE"), "JOIN_CODE_INVALID");
  EXPECT_EQ(join(kProxy, xff("203.0.113.5"), "WRONGTWO"), "JOIN_CODE_INVALID");
  EXPECT_EQ(join(kProxy, xff("203.0.113.5"), "ABCDEFGH"), "TOO_MANY_ATTEMPTS");
  EXPECT_EQ(join(kProxy, xff("203.0.113.6"), "ABCDEFGH"), "ACCEPTED");
  EXPECT_EQ(join(kProxy, {}, "ABCDEFGH"), "ACCEPTED");
  // Straight to the server, a changing header does not reset the count.
  EXPECT_EQ(join(kDirect, xff("198.51.100.1"), "WRONGONE"), "JOIN_CODE_INVALID");
  EXPECT_EQ(join(kDirect, xff("198.51.100.2"), "WRONGTWO"), "JOIN_CODE_INVALID");
  EXPECT_EQ(join(kDirect, xff("198.51.100.3"), "ABCDEFGH"), "TOO_MANY_ATTEMPTS");
}

// Listening on "::" (IPv6 and IPv4 at once), an IPv4 proxy connects as ::ffff:127.0.0.2 and
// is still the proxy named 127.0.0.2.
TEST(TrustedProxy, ADualStackListenerKnowsItsIPv4Proxy) {
  std::unique_ptr<TestServer> srv;
  try {
    srv = std::make_unique<TestServer>([](corvana::arena::Config& c) {
      one_room_per_address(c);
      c.address = "::";
    });
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 here: " << e.what();
  }
  EXPECT_EQ(create_room(*srv, kProxy, xff("203.0.113.5")), 201u);
  EXPECT_EQ(create_room(*srv, kProxy, xff("203.0.113.5")), 429u);
  EXPECT_EQ(create_room(*srv, kProxy, xff("203.0.113.6")), 201u);
  EXPECT_EQ(create_room(*srv, kDirect, xff("198.51.100.1")), 201u);
  EXPECT_EQ(create_room(*srv, kDirect, xff("198.51.100.2")), 429u);
}
