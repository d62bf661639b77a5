/*
 * Drives a running arena server over real sockets and checks its HTTP answers, from room creation,
 * chart search and feedback to origins, rate limits and malformed input. Each test starts its own
 * TestServer, so rooms, reports and used-up limits do not carry over. Requests start from a valid
 * body with one thing altered, and refusals are matched by status and error code together. Time
 * moves when a test advances the server's clock, which lets limits be checked to the millisecond.
 * Several tests end with an ordinary request to show that a refusal left no trace and the server
 * still answers.
 */
#include "arena_test_support.hpp"
#include "json_text.hpp"
#include "store.hpp"

using namespace arena_test;

namespace {

// Overrides are applied key by key to a valid public room for three, so a test names just what it
// changes. A key that is not in the defaults is added.
json::object settings(json::object overrides = {}) {
  json::object s{{"visibility", "PUBLIC"}, {"join_code", nullptr}, {"mode", "ARENA"}, {"win_metric", "SCORE"},
                 {"play_style", "SP"},     {"level_filter", "ANY"}, {"room_comment", "room"}, {"max_players", 3}};
  for (auto& [k, v] : overrides) s[k] = v;
  return s;
}

// The ASSERT protects the lookups below it from a body that is not an object. It leaves this
// helper alone, so the calling test goes on with its next check.
void expect_error(const HttpResult& r, unsigned status, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.raw.body();
  ASSERT_TRUE(r.body.is_object()) << r.raw.body();
  EXPECT_EQ(r.body.at("error").at("code").as_string(), code) << r.raw.body();
  EXPECT_TRUE(r.body.at("error").at("message").is_string());
}

// Keeps the order of the answer, so comparing with a list checks the sorting as well as the
// content.
std::vector<std::string> keys_of(const HttpResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.body.at("charts").as_array()) out.emplace_back(c.at("chart_key").as_string());
  return out;
}

}  // namespace

TEST(ArenaHttp, CreatedRoomsAppearInTheLobbyInCamelCase) {
  TestServer srv;
  auto empty = srv.get("/api/lobby");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_TRUE(empty.body.at("rooms").as_array().empty());
  // The timestamp can be compared exactly because the server runs on the test's clock and not on
  // real time.
  EXPECT_EQ(empty.body.at("serverTime").as_string(), "2026-01-01T00:00:00.000Z");

  auto created = srv.post("/api/rooms", settings({{"room_comment", "  night  "}}));
  ASSERT_EQ(created.status, 201u);
  std::string id(created.body.at("room_id").as_string());
  EXPECT_FALSE(id.empty());
  // The comment comes back with its blanks, and the lobby below shows it untrimmed as the room's
  // name.
  EXPECT_EQ(created.body.at("settings").at("room_comment").as_string(), "  night  ");

  auto lobby = srv.get("/api/lobby");
  const auto& rooms = lobby.body.at("rooms").as_array();
  ASSERT_EQ(rooms.size(), 1u);
  // Comparing the whole object makes an extra field fail just like a missing one. The owner's name
  // is empty and the player count is 0 because creating a room does not join it.
  json::object expected{{"roomId", id},          {"roomName", "  night  "}, {"mode", "ARENA"},
                        {"playStyle", "SP"},     {"levelFilter", "ANY"},    {"winMetric", "SCORE"},
                        {"ownerDisplayName", ""}, {"hasJoinCode", false},    {"currentPlayers", 0},
                        {"maxPlayers", 3}};
  EXPECT_EQ(rooms[0].as_object(), expected);
}

TEST(ArenaHttp, PrivateRoomsGetAJoinCodeAndPublicRoomsNone) {
  TestServer srv;
  auto priv = srv.post("/api/rooms", settings({{"visibility", "PRIVATE"}}));
  ASSERT_EQ(priv.status, 201u);
  std::string code(priv.body.at("settings").at("join_code").as_string());
  // The alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another when a code
  // is read aloud or typed.
  ASSERT_EQ(code.size(), 8u);
  for (char c : code) EXPECT_NE(std::string("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c), std::string::npos);

  auto given = srv.post("/api/rooms", settings({{"visibility", "PRIVATE"}, {"join_code", "ABCD2345"}}));
  EXPECT_EQ(given.body.at("settings").at("join_code").as_string(), "ABCD2345");

  // A code sent along with a public room is dropped without an error.
  auto pub = srv.post("/api/rooms", settings({{"join_code", "ABCD2345"}}));
  EXPECT_TRUE(pub.body.at("settings").at("join_code").is_null());
}

TEST(ArenaHttp, CreateRoomValidatesEveryField) {
  TestServer srv;
  // One character over the limit of 80. The kanji text below is exactly 80 characters but 240
  // bytes in UTF-8, and it is accepted, so the limit counts characters and not bytes.
  std::string long_comment(81, 'x');
  std::string kanji80;
  for (int i = 0; i < 80; ++i) kanji80 += "字";
  struct Case {
    const char* name;
    json::object overrides;
  };
  // Some values are wrong only in combination: three players are fine in ARENA but refused in BPL.
  // "ABCDEFG1" has the right length but ends in a character that the alphabet lacks.
  std::vector<Case> bad{
      {"visibility", {{"visibility", "SECRET"}}},  {"mode", {{"mode", "DUEL"}}},
      {"win_metric", {{"win_metric", 3}}},          {"play_style", {{"play_style", "XP"}}},
      {"level_filter", {{"level_filter", "LV9"}}},  {"comment too long", {{"room_comment", long_comment}}},
      {"comment control", {{"room_comment", "a\nb"}}}, {"max_players 5", {{"max_players", 5}}},
      {"max_players 1", {{"max_players", 1}}},      {"max_players text", {{"max_players", "3"}}},
      {"bpl of 3", {{"mode", "BPL"}, {"max_players", 3}}},
      {"join code short", {{"visibility", "PRIVATE"}, {"join_code", "ABC"}}},
      {"join code alphabet", {{"visibility", "PRIVATE"}, {"join_code", "ABCDEFG1"}}},
  };
  for (auto& c : bad) expect_error(srv.post("/api/rooms", settings(c.overrides)), 400, "INVALID_SETTINGS");
  json::object missing = settings();
  missing.erase("mode");
  expect_error(srv.post("/api/rooms", missing), 400, "INVALID_SETTINGS");
  expect_error(srv.request(http::verb::post, "/api/rooms", "{not json"), 400, "INVALID_JSON");
  EXPECT_EQ(srv.post("/api/rooms", settings({{"room_comment", kanji80}})).status, 201u);
  // The kanji room is the single one listed, so none of the refused requests left a room behind.
  EXPECT_EQ(srv.get("/api/lobby").body.at("rooms").as_array().size(), 1u);
}

TEST(ArenaHttp, ChartSearchFiltersAndPages) {
  TestServer srv;
  EXPECT_EQ(keys_of(srv.get("/api/charts?play_style=SP&level_filter=LV12&limit=10")),
            (std::vector<std::string>{"SP::ANOTHER::alpha", "SP::ANOTHER::bravo", "SP::LEGGENDARIA::charlie",
                                      "SP::ANOTHER::fox::trot", "SP::ANOTHER::india"}));
  EXPECT_EQ(keys_of(srv.get("/api/charts?play_style=SP&level_filter=LV8_10")),
            std::vector<std::string>{"SP::HYPER::delta"});
  // Filters narrow each other: of the five SP charts at level 12 listed above, one has this
  // difficulty.
  EXPECT_EQ(keys_of(srv.get("/api/charts?play_style=SP&difficulty=LEGGENDARIA&level=12")),
            std::vector<std::string>{"SP::LEGGENDARIA::charlie"});
  // Keyword: case-insensitive over title, artist, search key and aliases; sent trimmed.
  EXPECT_EQ(keys_of(srv.get("/api/charts?play_style=DP&keyword=%20ALFA%20")), std::vector<std::string>{"DP::ANOTHER::alpha"});
  // A plus sign in the query stands for a blank, so the keyword searched for is "dj two".
  EXPECT_EQ(keys_of(srv.get("/api/charts?keyword=dj+two")), std::vector<std::string>{"SP::ANOTHER::bravo"});
  auto first = srv.get("/api/charts?play_style=SP&limit=3");
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(keys_of(first).size(), 3u);
  std::vector<std::string> all = keys_of(first);
  std::string cursor(first.body.at("next_cursor").as_string());
  // The guard ends the loop after ten pages, so a cursor that never runs out shows up as a wrong
  // count and not as a hang. Eight SP charts at three a page need three requests, bringing 3, 3
  // and 2.
  for (int guard = 0; guard < 10 && !cursor.empty(); ++guard) {
    auto next = srv.get("/api/charts?cursor=" + cursor + "&play_style=SP&limit=3");
    for (auto& k : keys_of(next)) all.push_back(k);
    cursor = next.body.at("next_cursor").is_null() ? "" : std::string(next.body.at("next_cursor").as_string());
  }
  // A page that repeated a chart would raise this number, and one that skipped a chart would lower
  // it.
  EXPECT_EQ(all.size(), 8u);
  auto bare = srv.get("/api/charts?");
  EXPECT_EQ(keys_of(bare).size(), 10u);
  EXPECT_TRUE(bare.body.at("next_cursor").is_null());
}

TEST(ArenaHttp, ChartSearchLimitsAndErrors) {
  TestServer srv;
  // A limit far above the catalog's size is accepted and returns all ten charts, while a limit of
  // 0 is an error below.
  auto big = srv.get("/api/charts?limit=500");
  EXPECT_EQ(keys_of(big).size(), 10u);
  EXPECT_TRUE(big.body.at("next_cursor").is_null());
  const auto& c = big.body.at("charts").as_array()[1].as_object();
  // A chart without a genre still has the field, set to null, so clients need not test whether it
  // is there.
  EXPECT_TRUE(c.at("genre").is_null());
  EXPECT_EQ(c.at("title"), "Bravo");
  // Unknown values are refused and not ignored, as an ignored filter would quietly return too many
  // charts. "%G1" fails as a percent escape because G is not a hexadecimal digit.
  for (const char* q : {"/api/charts?play_style=XP", "/api/charts?difficulty=EXTRA", "/api/charts?level=13",
                        "/api/charts?limit=abc", "/api/charts?limit=0", "/api/charts?cursor=zz",
                        "/api/charts?level_filter=LV9", "/api/charts?keyword=%G1"})
    expect_error(srv.get(q), 400, "INVALID_QUERY");
}

TEST(ArenaHttp, FeedbackIsStoredInTheDatabase) {
  TestServer srv;
  json::object report{{"category", "bug"},
                      {"title", "Crash"},
                      {"body", {{"summary", "It broke"}}},
                      {"client", {{"appVersion", "1.0.0"}, {"platform", "linux"}}}};
  auto r = srv.post("/api/feedback", report);
  EXPECT_EQ(r.status, 201u);
  EXPECT_EQ(r.body.at("ok"), true);
  long long count = 0;
  // The store is reached through the server's call and not straight from the test's thread. The
  // lambda fills count by reference before it is compared.
  srv.server->call([&] { count = srv.server->hub().store()->feedback_count(); });
  EXPECT_EQ(count, 1);
  // Stored on disk: a second server on the same folder sees it.
  auto reopened = corvana::arena::open_sqlite_store(srv.config.data_dir + "/arena.sqlite3");
  EXPECT_EQ(reopened->feedback_count(), 1);

  json::object bad_cat = report;
  bad_cat["category"] = "rant";
  expect_error(srv.post("/api/feedback", bad_cat), 400, "INVALID_FEEDBACK");
  json::object no_body = report;
  no_body.erase("body");
  expect_error(srv.post("/api/feedback", no_body), 400, "INVALID_FEEDBACK");
  // Text that looks like SQL is stored as text.
  json::object sql = report;
  sql["title"] = "x'); DROP TABLE feedback; --";
  EXPECT_EQ(srv.post("/api/feedback", sql).status, 201u);
  // The first report and the SQL-like one make two, so the two refused reports stored nothing.
  // This connection was opened before the last insert and still sees it.
  EXPECT_EQ(reopened->feedback_count(), 2);
}

TEST(ArenaHttp, CorsForTheAppAndDevelopmentBrowsers) {
  TestServer srv;
  // The answer must repeat the caller's own origin, since one fixed value could not match all
  // three.
  for (const char* origin : {"app://localhost", "http://localhost:5173", "http://127.0.0.1:4173"}) {
    auto pre = srv.request(http::verb::options, "/api/rooms", "",
                           {{"Origin", origin}, {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(pre.status, 204u);
    EXPECT_EQ(pre.raw[http::field::access_control_allow_origin], origin);
    EXPECT_NE(pre.raw[http::field::access_control_allow_methods].find("POST"), std::string::npos);
    // The headers asked for in the preflight are repeated as permitted. Without content-type among
    // them, a browser would not send a JSON body.
    EXPECT_EQ(pre.raw[http::field::access_control_allow_headers], "content-type");
    auto get = srv.request(http::verb::get, "/api/lobby", "", {{"Origin", origin}});
    EXPECT_EQ(get.raw[http::field::access_control_allow_origin], origin);
  }
  auto foreign = srv.request(http::verb::get, "/api/lobby", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.raw.count(http::field::access_control_allow_origin), 0u);
  // This host begins with "localhost" but belongs to another domain, so comparing just the start
  // of the origin would let it in.
  auto lookalike = srv.request(http::verb::get, "/api/lobby", "", {{"Origin", "http://localhost.evil.example"}});
  EXPECT_EQ(lookalike.raw.count(http::field::access_control_allow_origin), 0u);
}

TEST(ArenaHttp, UnknownPathsMethodsAndOversizedBodies) {
  TestServer srv;
  expect_error(srv.get("/api/nothing"), 404, "NOT_FOUND");
  expect_error(srv.request(http::verb::delete_, "/api/lobby"), 405, "METHOD_NOT_ALLOWED");
  // The path exists for POST, so a GET gets 405, whereas an unknown path gets 404.
  expect_error(srv.get("/api/rooms"), 405, "METHOD_NOT_ALLOWED");
  // The body is well-formed JSON of a little over 70 KiB, so its size is what gets it refused, and
  // not its syntax.
  std::string huge = "{\"title\":\"" + std::string(70 * 1024, 'x') + "\"}";
  expect_error(srv.request(http::verb::post, "/api/feedback", huge), 413, "PAYLOAD_TOO_LARGE");
  EXPECT_EQ(srv.get("/api/lobby").status, 200u);  // the server is still serving
}

namespace {

// The status of a WebSocket handshake for this path, with this Origin (none when empty).
unsigned upgrade_status(TestServer& srv, const std::string& path, const std::string& origin) {
  // The handshake is an ordinary GET with upgrade headers, so its outcome can be read as a plain
  // status: 101 when the socket is accepted and an error status when it is not.
  std::vector<std::pair<std::string, std::string>> headers{{"Connection", "Upgrade"},
                                                           {"Upgrade", "websocket"},
                                                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                           {"Sec-WebSocket-Version", "13"}};
  if (!origin.empty()) headers.emplace_back("Origin", origin);
  return srv.request(http::verb::get, path, "", headers).status;
}

// Sends raw bytes on a connection of their own and returns the status line of the answer,
// or empty when the server closed without one.
std::string raw_status_line(TestServer& srv, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect({asio::ip::make_address("127.0.0.1"), srv.port});
  set_timeouts(sock);
  asio::write(sock, asio::buffer(bytes));
  std::string got;
  boost::system::error_code ec;
  // The error code is taken but not checked: when the server closes without answering, got stays
  // empty and so does the result.
  asio::read_until(sock, asio::dynamic_buffer(got), "\r\n", ec);
  // read_until may deliver more than the first line, so the text is cut at the first line end.
  return got.substr(0, got.find("\r\n"));
}

}  // namespace

TEST(ArenaHttp, RoomSocketsAndChangesOnlyFromAllowedOrigins) {
  // One origin is added by configuration. The loopback and app origins in the table are allowed
  // without being listed here.
  TestServer srv([](corvana::arena::Config& c) { c.cors_origins = {"https://arena.example"}; });
  std::string room = srv.create_room();
  std::string ws = "/api/rooms/" + room + "/ws";
  struct Case {
    std::string origin;
    bool allowed;
  };
  // The empty entry stands for a client that sends no Origin, and the word null is what browsers
  // send for a page without a usable origin. Several refused entries continue an allowed one with
  // more text, so matching by prefix would wrongly accept them.
  for (const auto& k : std::vector<Case>{{"", true},
                                         {"app://localhost", true},
                                         {"http://localhost:5173", true},
                                         {"http://127.0.0.1:4173", true},
                                         {"http://[::1]:8080", true},
                                         {"https://arena.example", true},
                                         {"https://evil.example", false},
                                         {"null", false},
                                         {"http://localhost.evil.example", false},
                                         {"http://127.0.0.1.evil.example:80", false},
                                         {"app://localhost.evil", false},
                                         {"https://arena.example.evil", false}}) {
    EXPECT_EQ(upgrade_status(srv, ws, k.origin), k.allowed ? 101u : 403u) << k.origin;
    std::vector<std::pair<std::string, std::string>> origin;
    // The header is left out altogether for the empty case, because an Origin header with no value
    // would be a different request.
    if (!k.origin.empty()) origin.emplace_back("Origin", k.origin);
    auto created = srv.request(http::verb::post, "/api/rooms", json::serialize(settings()), origin);
    if (k.allowed) {
      EXPECT_EQ(created.status, 201u) << k.origin;
    } else {
      expect_error(created, 403, "ORIGIN_NOT_ALLOWED");
    }
    // Reading stays open to every origin (CORS decides what a page may see of it).
    EXPECT_EQ(srv.request(http::verb::get, "/api/lobby", "", origin).status, 200u) << k.origin;
  }
}

TEST(ArenaHttp, BodiesMustBeJson) {
  TestServer srv;
  json::object report{{"category", "bug"}, {"title", "t"}, {"body", {{"text", "x"}}}};
  struct Case {
    std::string content_type;
    bool accepted;
  };
  // The media type is compared without regard to case, and parameters such as charset do not
  // matter. "application/jsonp" shows that the whole type must match and not just its beginning.
  for (const auto& k : std::vector<Case>{{"application/json", true},
                                         {"application/json; charset=utf-8", true},
                                         {"Application/JSON ; charset=UTF-8", true},
                                         {"text/plain", false},
                                         {"text/plain; charset=utf-8", false},
                                         {"application/x-www-form-urlencoded", false},
                                         {"multipart/form-data; boundary=x", false},
                                         {"application/jsonp", false},
                                         {"", false}}) {
    for (const char* path : {"/api/rooms", "/api/feedback"}) {
      // Each path gets a body it would accept, so the content type is the sole reason for a
      // refusal.
      auto body = json::serialize(std::string(path) == "/api/rooms" ? json::value(settings()) : json::value(report));
      auto r = srv.request(http::verb::post, path, body, {{"Content-Type", k.content_type}});
      if (k.accepted) {
        EXPECT_EQ(r.status, 201u) << k.content_type << " " << path;
      } else {
        expect_error(r, 415, "UNSUPPORTED_MEDIA_TYPE");
      }
    }
  }
}

TEST(ArenaHttp, RoomCreationAndFeedbackAreLimitedPerAddress) {
  TestServer srv([](corvana::arena::Config& c) {
    c.room_create_per_minute = 10;  // one every 6 s
    c.room_create_burst = 5;
    c.feedback_per_minute = 2;  // one every 30 s
    c.feedback_burst = 1;
  });
  json::object report{{"category", "bug"}, {"title", "t"}, {"body", {{"text", "x"}}}};
  struct Step {
    Millis advance;
    int rooms_created, rooms_refused, reports_taken, reports_refused;
  };
  // Tokens come back steadily: ten rooms a minute is one per 6 s. After the opening burst, 5'999
  // ms is a millisecond short and the next one brings a room. The refused attempt in between cost
  // nothing, or that room would be refused too. A further 30 s restores five rooms, and 120 s
  // would bring twenty but stops at the burst of five.
  for (const auto& [advance, rooms_ok, rooms_no, reports_ok, reports_no] : std::vector<Step>{
           {0, 5, 1, 1, 1},       // the bursts
           {5'999, 0, 1, 0, 1},   // not yet a new token
           {1, 1, 1, 0, 1},       // 6 s: one room
           {30'000, 5, 1, 1, 1},  // 30 s more: the room burst is full again (not more), one report
           {120'000, 5, 1, 1, 1},  // a long pause refills to the burst, never beyond
       }) {
    // The steps build on each other, as the clock and both limits carry over from row to row.
    srv.advance(advance);
    for (int i = 0; i < rooms_ok; ++i) EXPECT_EQ(srv.post("/api/rooms", settings()).status, 201u) << srv.now();
    for (int i = 0; i < rooms_no; ++i) expect_error(srv.post("/api/rooms", settings()), 429, "RATE_LIMITED");
    for (int i = 0; i < reports_ok; ++i) EXPECT_EQ(srv.post("/api/feedback", report).status, 201u) << srv.now();
    for (int i = 0; i < reports_no; ++i) expect_error(srv.post("/api/feedback", report), 429, "RATE_LIMITED");
  }
  // A refused creation made no room; reading is not limited.
  EXPECT_EQ(srv.get("/api/lobby").body.at("rooms").as_array().size(), 16u);
}

TEST(ArenaHttp, MalformedRequestsGetAnAnswer) {
  TestServer srv;
  struct Case {
    std::string bytes, status_line;
  };
  // The bytes are written raw because an HTTP library would not produce such requests. An
  // oversized header gets its own status, 431, while broken syntax gets 400.
  for (const auto& k : std::vector<Case>{
           {"BLAH\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /api/lobby HTTP/9.x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /api/lobby HTTP/1.1\r\nBad Header Line\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"POST /api/rooms HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /api/lobby HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large"},
       })
    EXPECT_EQ(raw_status_line(srv, k.bytes), k.status_line) << k.bytes.substr(0, 40);
  EXPECT_EQ(srv.get("/api/lobby").status, 200u);
}

TEST(ArenaHttp, EveryEchoedRoomIdIsValidUtf8) {
  TestServer srv;
  // The path decodes to bytes that are not UTF-8: FF and FE can never occur in it, and C3 needs a
  // continuation byte, which "(" is not. Each of the three is replaced by U+FFFD, and the "(" is
  // kept.
  WsClient c(srv, "%FF%FEroom%C3%28", "p1");
  c.send_raw(R"({"type":"PING"})");
  auto pong = c.expect("PONG");
  const auto& envelope = c.last_envelope;
  // The id is copied because envelope refers to the client's last message, which the next one
  // replaces.
  std::string id(envelope.at("room_id").as_string());
  EXPECT_TRUE(corvana::arena::valid_utf8(id));
  EXPECT_EQ(id, "\xEF\xBF\xBD\xEF\xBF\xBDroom\xEF\xBF\xBD(");
  EXPECT_TRUE(pong.empty());
  // Messages naming another room are answered with the same, valid, id.
  c.send_raw(R"({"type":"ROOM_JOIN","room_id":"x","player_id":"p1","payload":{}})");
  // The message names room "x", which is not this connection's room, yet the reply carries the
  // connection's own cleaned-up id.
  EXPECT_EQ(c.error().at("code"), "ROOM_MISMATCH");
  EXPECT_EQ(c.last_envelope.at("room_id").as_string(), id.c_str());
}
