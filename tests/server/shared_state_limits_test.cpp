// What one member may put into the room that every member is then sent, through the real
// server: at the limit it is taken, one byte or character over it is refused, and a refused
// value reaches no member.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "room_machine.hpp"
#include "room_test_support.hpp"

using namespace arena_test;
using corvana::arena::kMaxSourceMetaBytes;

namespace {

// The cases the client's tests run as well (tests/cases/source_meta_limit.json): a source_meta
// {"pad": fill repeated}, its size in bytes of JSON, and whether the server takes it.
struct MetaCase {
  std::string what;
  std::string pad;
  std::size_t bytes = 0;
  bool accepted = false;
};

std::vector<MetaCase> meta_cases(std::size_t& limit) {
  std::ifstream in(CORVANA_SOURCE_META_CASES);
  std::stringstream text;
  text << in.rdbuf();
  const json::object doc = json::parse(text.str()).as_object();
  limit = static_cast<std::size_t>(doc.at("limit_bytes").to_number<std::int64_t>());
  std::vector<MetaCase> out;
  for (const auto& v : doc.at("cases").as_array()) {
    const auto& c = v.as_object();
    MetaCase k;
    k.what = std::string(c.at("what").as_string());
    for (std::int64_t i = 0; i < c.at("repeat").to_number<std::int64_t>(); ++i) k.pad += std::string(c.at("fill").as_string());
    k.bytes = static_cast<std::size_t>(c.at("bytes").to_number<std::int64_t>());
    k.accepted = c.at("accepted").as_bool();
    out.push_back(std::move(k));
  }
  return out;
}

bool anyone_received(Table& t, std::string_view needle) {
  for (auto& c : t.c)
    if (c->received(needle)) return true;
  return false;
}

}  // namespace

TEST(SharedStateLimits, SourceMetaIsMeasuredAsItsJsonText) {
  std::size_t limit = 0;
  const auto cases = meta_cases(limit);
  ASSERT_FALSE(cases.empty()) << "no cases read from " << CORVANA_SOURCE_META_CASES;
  EXPECT_EQ(limit, kMaxSourceMetaBytes);
  const std::size_t cap = kMaxSourceMetaBytes;
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Table t(srv, {{"level_filter", "LV12"}, {"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
    t.start();
    t.pick(0, "SP::ANOTHER::alpha");
    t.pick(1, "SP::ANOTHER::bravo");
    t.sync_all();
    json::object meta{{"pad", k.pad}};
    EXPECT_EQ(json::serialize(meta).size(), k.bytes);
    // The pad as any message would carry it.
    const std::string marker = json::serialize(json::string(k.pad));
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
