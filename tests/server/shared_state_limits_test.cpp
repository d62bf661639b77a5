// What one member may put into the room that every member is then sent, through the real
// server: at the limit it is taken, one byte or character over it is refused, and a refused
// value reaches no member.
#include <optional>

#include "room_machine.hpp"
#include "room_test_support.hpp"

using namespace arena_test;
using corvana::arena::kMaxSourceMetaBytes;

namespace {

// A source_meta object of exactly `bytes` bytes of compact JSON: {"pad":"<marker><fill...>"}.
json::object meta_of(std::size_t bytes, const std::string& marker, std::string_view fill = "x") {
  std::string pad = marker;
  const std::size_t frame = std::string(R"({"pad":""})").size();
  const std::size_t fill_bytes = json::serialize(json::string(fill)).size() - 2;
  while (frame + json::serialize(json::string(pad)).size() - 2 + fill_bytes <= bytes) pad += fill;
  json::object o{{"pad", pad}};
  EXPECT_EQ(json::serialize(o).size(), bytes) << "the fill does not land on " << bytes;
  return o;
}

bool anyone_received(Table& t, std::string_view needle) {
  for (auto& c : t.c)
    if (c->received(needle)) return true;
  return false;
}

}  // namespace

TEST(SharedStateLimits, SourceMetaIsMeasuredAsItsJsonText) {
  struct Case {
    std::string what;
    std::size_t bytes;
    std::string fill;
    bool accepted;
  };
  const std::size_t cap = kMaxSourceMetaBytes;
  const std::vector<Case> cases{
      {"ASCII at the limit", cap, "x", true},
      {"ASCII one byte over", cap + 1, "x", false},
      // Measured in bytes, not characters: two bytes of UTF-8 each.
      {"UTF-8 at the limit", cap, "\xC3\xA9", true},
      {"UTF-8 one character over", cap + 2, "\xC3\xA9", false},
      // A control character is six bytes of JSON (\u0001), which is what every member is sent.
      {"escapes at the limit", cap, "\x01", true},
      {"one escape over", cap + 6, "\x01", false},
      {"far over (the old 60 KB)", 60'000, "x", false},
  };
  TestServer srv;
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string marker = "MARK" + std::to_string(++n) + "-";
    Table t(srv, {{"level_filter", "LV12"}, {"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
    t.start();
    t.pick(0, "SP::ANOTHER::alpha");
    t.pick(1, "SP::ANOTHER::bravo");
    t.sync_all();
    auto meta = meta_of(k.bytes, marker, k.fill);
    json::object payload{{"request_id", "r0"},
                         {"round_index", 0},
                         {"observed_key", key(t.expected(0))},
                         {"metric_value", 1500},
                         {"source_meta", meta}};
    t[1].send("RESULT_SUBMIT", payload);
    if (k.accepted) {
      for (auto& c : t.c) {
        auto conf = c->expect("PLAYER_ROUND_CONFIRMED");
        EXPECT_EQ(conf.at("source_meta"), meta);
      }
      t.sync_all();
      for (auto& c : t.c)
        EXPECT_EQ(c->snapshot.at("current_round").at("confirmed").at(0).at("source_meta"), meta);
      continue;
    }
    auto err = t[1].error();
    EXPECT_EQ(err.at("code"), "SOURCE_META_TOO_LARGE");
    EXPECT_NE(std::string(err.at("message").as_string()).find(std::to_string(cap)), std::string::npos);
    t.sync_all();
    EXPECT_FALSE(anyone_received(t, marker));
    for (auto& c : t.c) EXPECT_TRUE(c->snapshot.at("current_round").at("confirmed").as_array().empty());
    // The refusal applied nothing: the same request with a small source_meta is taken.
    payload["source_meta"] = json::object{{"score", 1500}};
    t[1].send("RESULT_SUBMIT", payload);
    for (auto& c : t.c) EXPECT_EQ(c->expect("PLAYER_ROUND_CONFIRMED").at("source_meta").at("score"), 1500);
    t.sync_all();
    EXPECT_FALSE(anyone_received(t, marker));
  }
}

// The display name (the DJ NAME: six characters of a small set) and the player id (128 bytes)
// are what a join puts into every snapshot.
TEST(SharedStateLimits, JoinFieldsAtAndOverTheirLimits) {
  struct Case {
    std::string what, player_id, name;
    std::optional<std::string> refusal_reason, error_code;  // accepted when both are empty
  };
  const std::string id128 = "P" + std::string(127, 'q');
  const std::vector<Case> cases{
      {"name of six", "p-six", "ABCDE6", std::nullopt, std::nullopt},
      {"name of seven", "p-seven", "ABCDE67", "INVALID_DISPLAY_NAME", std::nullopt},
      {"name of six multi-byte characters", "p-kana", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "INVALID_DISPLAY_NAME",
       std::nullopt},
      {"player id of 128 bytes", id128, "ID128", std::nullopt, std::nullopt},
      {"player id of 129 bytes", id128 + "Z", "ID129", std::nullopt, "INVALID_MESSAGE"},
  };
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Table t(srv, {{"max_players", 2}}, {{"h", "H"}});
    WsClient c(srv, t.room, k.player_id);
    c.join(k.name);
    if (k.refusal_reason) {
      EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), k.refusal_reason->c_str());
    } else if (k.error_code) {
      EXPECT_EQ(c.error().at("code"), k.error_code->c_str());
    } else {
      c.expect("ROOM_JOIN_ACCEPTED");
      t.sync_all();
      EXPECT_EQ(player_of(t[0].snapshot.at("players").as_array(), k.player_id).at("display_name"), k.name.c_str());
      continue;
    }
    t.sync_all();
    EXPECT_EQ(t[0].snapshot.at("players").as_array().size(), 1u);
    EXPECT_FALSE(t[0].received(k.name));
  }
}

// A member coming back with a name over the limit keeps its seat under the old name.
TEST(SharedStateLimits, ARejoinWithANameOverTheLimitChangesNothing) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
  WsClient again(srv, t.room, "g");
  again.join("GUEST-7", std::nullopt, t[1].member_token);
  EXPECT_EQ(again.expect("ROOM_JOIN_REJECTED").at("reason"), "INVALID_DISPLAY_NAME");
  t.sync_all();
  EXPECT_EQ(player_of(t[0].snapshot.at("players").as_array(), "g").at("display_name"), "G");
  EXPECT_FALSE(t[0].received("GUEST-7"));
}

// The room comment is the room's name in the lobby and in every snapshot: 80 characters.
TEST(SharedStateLimits, RoomCommentAtAndOverItsLimit) {
  TestServer srv;
  struct Case {
    std::string what, comment;
    bool accepted;
  };
  std::string kana80;
  for (int i = 0; i < 80; ++i) kana80 += "\xE3\x81\x82";  // 80 characters, 240 bytes
  const std::vector<Case> cases{
      {"80 ASCII characters", "A" + std::string(79, 'b'), true},
      {"81 ASCII characters", "C" + std::string(80, 'd'), false},
      {"80 three-byte characters", kana80, true},
      {"81 three-byte characters", "E" + kana80, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = srv.post("/api/rooms", {{"visibility", "PUBLIC"}, {"join_code", nullptr}, {"mode", "ARENA"},
                                     {"win_metric", "SCORE"}, {"play_style", "SP"}, {"level_filter", "ANY"},
                                     {"room_comment", k.comment}, {"max_players", 2}});
    EXPECT_EQ(r.status, k.accepted ? 201u : 400u) << r.raw.body();
    if (!k.accepted) {
      EXPECT_EQ(r.body.at("error").at("code"), "INVALID_SETTINGS");
    }
    auto lobby = srv.get("/api/lobby");
    EXPECT_EQ(lobby.raw.body().find(k.comment) != std::string::npos, k.accepted);
  }
}
