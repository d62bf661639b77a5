// The match's scoring and rating rules on a room's values, without a server or a socket.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "room_rules.hpp"

using namespace corvana::arena;

namespace {

using Metric = std::optional<std::int64_t>;
constexpr Metric kNone = std::nullopt;

Confirmation played(const std::string& id, Metric metric, Millis at = 1000, std::string by = "SELF") {
  Confirmation c;
  c.player_id = id;
  c.status = metric ? "PLAYED" : "SKIPPED";
  c.metric = metric;
  c.submitted_at = at;
  c.submitted_by = std::move(by);
  return c;
}

std::vector<Confirmation> round_of(const std::vector<std::pair<std::string, Metric>>& metrics) {
  std::vector<Confirmation> out;
  for (const auto& [id, m] : metrics) out.push_back(played(id, m));
  return out;
}

// Host "h" and guests named so that the slot order is h, a, b, c.
RoomRecord room_with(const std::string& mode, const std::string& metric, std::size_t players,
                     const std::string& visibility = "PUBLIC") {
  RoomRecord r;
  r.id = "room";
  r.settings = {visibility, mode, metric, "SP", "ANY", "", std::nullopt, 4};
  r.host_id = "h";
  const std::vector<std::pair<std::string, std::string>> seats{{"h", "Z"}, {"b", "B"}, {"a", "A"}, {"c", "C"}};
  for (std::size_t i = 0; i < players; ++i) {
    MemberState m;
    m.player_id = seats[i].first;
    m.display_name = seats[i].second;
    m.join_seq = i + 1;
    r.members.push_back(m);
  }
  r.state = RoomState::Result;
  return r;
}

struct RoundCase {
  std::string name, mode, metric;
  std::vector<std::pair<std::string, Metric>> results;
  std::map<std::string, int> points;
  std::vector<std::string> winners;
};

}  // namespace

TEST(RoomRules, ScoresARound) {
  const std::vector<RoundCase> cases{
      {"arena equal scores share rank 1", "ARENA", "SCORE", {{"a", 900}, {"b", 900}, {"c", 800}},
       {{"a", 2}, {"b", 2}, {"c", 0}}, {"a", "b"}},
      {"arena 2/1/0 and no metric scores 0", "ARENA", "SCORE", {{"h", 700}, {"a", 900}, {"b", 800}, {"c", kNone}},
       {{"h", 0}, {"a", 2}, {"b", 1}, {"c", 0}}, {"a"}},
      {"arena fewer misses wins", "ARENA", "MISSCOUNT", {{"a", 5}, {"b", 3}}, {{"a", 1}, {"b", 2}}, {"b"}},
      {"arena shared second place", "ARENA", "SCORE", {{"h", 900}, {"a", 800}, {"b", 800}},
       {{"h", 2}, {"a", 1}, {"b", 1}}, {"h"}},
      {"arena nobody played", "ARENA", "SCORE", {{"a", kNone}, {"b", kNone}}, {{"a", 0}, {"b", 0}}, {}},
      {"bpl better score wins", "BPL", "SCORE", {{"a", 900}, {"b", 800}}, {{"a", 1}, {"b", 0}}, {"a"}},
      {"bpl draw gives both a point", "BPL", "SCORE", {{"a", 800}, {"b", 800}}, {{"a", 1}, {"b", 1}}, {}},
      {"bpl lone metric wins", "BPL", "MISSCOUNT", {{"a", kNone}, {"b", 40}}, {{"a", 0}, {"b", 1}}, {"b"}},
      {"bpl nobody played", "BPL", "SCORE", {{"a", kNone}, {"b", kNone}}, {{"a", 0}, {"b", 0}}, {}},
  };
  for (const auto& c : cases) {
    auto s = score_round(c.mode, c.metric, round_of(c.results));
    EXPECT_EQ(s.points, c.points) << c.name;
    EXPECT_EQ(s.winners, c.winners) << c.name;
  }
}

TEST(RoomRules, ArenaRanksAreCompetitionRanks) {
  auto s = score_round("ARENA", "SCORE", round_of({{"a", 900}, {"b", 900}, {"c", 800}, {"h", kNone}}));
  EXPECT_EQ(s.rank, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 3}}));
}

namespace {
struct MatchCase {
  std::string name, mode, metric;
  std::size_t players;
  std::vector<std::vector<std::pair<std::string, Metric>>> rounds;
  std::vector<std::string> winners;
  bool is_draw;
  std::map<std::string, int> points;
  std::map<std::string, std::int64_t> ex;
};
}  // namespace

TEST(RoomRules, DecidesTheMatch) {
  const std::vector<MatchCase> cases{
      {"arena points decide", "ARENA", "SCORE", 2,
       {{{"h", 900}, {"b", 800}}, {{"h", 700}, {"b", 800}}, {{"h", 900}, {"b", 100}}},
       {"h"}, false, {{"h", 5}, {"b", 4}}, {{"h", 2500}, {"b", 1700}}},
      {"arena equal points, higher EX wins", "ARENA", "SCORE", 2,
       {{{"h", 900}, {"b", 800}}, {{"h", 700}, {"b", 990}}},
       {"b"}, false, {{"h", 3}, {"b", 3}}, {{"h", 1600}, {"b", 1790}}},
      {"arena equal points and EX is a draw", "ARENA", "SCORE", 2,
       {{{"h", 900}, {"b", 800}}, {{"h", 800}, {"b", 900}}},
       {}, true, {{"h", 3}, {"b", 3}}, {{"h", 1700}, {"b", 1700}}},
      {"bpl ignores EX on equal points", "BPL", "SCORE", 2,
       {{{"h", 900}, {"b", 800}}, {{"h", 100}, {"b", 990}}, {{"h", 500}, {"b", 500}}},
       {}, true, {{"h", 2}, {"b", 2}}, {{"h", 1500}, {"b", 2290}}},
      {"arena three players, a tie at the top", "ARENA", "SCORE", 3,
       {{{"h", 900}, {"a", 900}, {"b", 100}}},
       {}, true, {{"h", 2}, {"a", 2}, {"b", 0}}, {{"h", 900}, {"a", 900}, {"b", 100}}},
  };
  for (const auto& c : cases) {
    auto room = room_with(c.mode, c.metric, c.players);
    for (std::size_t i = 0; i < c.rounds.size(); ++i)
      room.ended.push_back({static_cast<int>(i), 0, round_of(c.rounds[i])});
    auto out = decide_match(room);
    EXPECT_EQ(out.winners, c.winners) << c.name;
    EXPECT_EQ(out.is_draw, c.is_draw) << c.name;
    ASSERT_EQ(out.rounds.size(), c.rounds.size()) << c.name;
    for (const auto& [id, pts] : c.points) {
      EXPECT_EQ(out.totals.at(id).points, pts) << c.name << " " << id;
      EXPECT_EQ(out.totals.at(id).ex, c.ex.at(id)) << c.name << " " << id;
    }
  }
}

TEST(RoomRules, ExAndLastConfirmationUnderMisscount) {
  auto room = room_with("ARENA", "MISSCOUNT", 2);
  auto own = played("h", 3, 5000);
  own.source_meta = boost::json::object{{"score", 1800}};
  auto negative = played("b", 7, 6000);
  negative.source_meta = boost::json::object{{"score", -5}};  // not a score a tool reports
  auto timeout = played("b", kNone, 9000, "SYSTEM");
  timeout.status = "TIMEOUT";
  room.ended.push_back({0, 0, {own, negative}});
  room.ended.push_back({1, 0, {played("h", 2, 7000, "HOST"), timeout}});
  auto out = decide_match(room);
  EXPECT_EQ(out.totals.at("h").ex, 1800);  // the tool's score, not the misses
  EXPECT_EQ(out.totals.at("b").ex, 0);
  EXPECT_EQ(out.totals.at("h").last_confirmed, 7000);  // a host's skip counts
  EXPECT_EQ(out.totals.at("b").last_confirmed, 6000);  // a timeout does not
  EXPECT_EQ(out.totals.at("h").wins, 2);
  EXPECT_EQ(out.winners, std::vector<std::string>{"h"});
}

TEST(RoomRules, SlotOrderAndASharedRoundWin) {
  auto room = room_with("ARENA", "SCORE", 4);  // slots h, a, b, c
  room.ended.push_back({0, 0, round_of({{"c", 900}, {"b", 900}, {"a", 100}, {"h", 100}})});
  auto out = decide_match(room);
  EXPECT_EQ(out.order, (std::vector<std::string>{"h", "a", "b", "c"}));
  EXPECT_TRUE(out.is_draw);
  EXPECT_EQ(out.rounds.at(0).winners, (std::vector<std::string>{"b", "c"}));
}

namespace {
struct RatingCase {
  std::string name;
  std::vector<std::string> order;
  std::map<std::string, int> points;  // final standing
  std::map<std::string, int> before, after;
};
}  // namespace

TEST(RoomRules, RatesByFinalStanding) {
  const std::vector<RatingCase> cases{
      {"equal ratings, a win", {"h", "b"}, {{"h", 4}, {"b", 2}}, {{"h", 1500}, {"b", 1500}},
       {{"h", 1512}, {"b", 1488}}},
      {"equal ratings, a draw changes nothing", {"h", "b"}, {{"h", 3}, {"b", 3}}, {{"h", 1500}, {"b", 1500}},
       {{"h", 1500}, {"b", 1500}}},
      {"the lower rated wins", {"h", "b"}, {{"h", 0}, {"b", 2}}, {{"h", 1600}, {"b", 1400}},
       {{"h", 1582}, {"b", 1418}}},
      {"the higher rated wins", {"h", "b"}, {{"h", 2}, {"b", 0}}, {{"h", 1600}, {"b", 1400}},
       {{"h", 1606}, {"b", 1394}}},
      {"three players, two share second", {"h", "a", "b"}, {{"h", 4}, {"a", 1}, {"b", 1}},
       {{"h", 1500}, {"a", 1500}, {"b", 1500}}, {{"h", 1512}, {"a", 1494}, {"b", 1494}}},
  };
  for (const auto& c : cases) {
    MatchOutcome out;
    out.mode = "BPL";
    out.order = c.order;
    for (const auto& [id, pts] : c.points) out.totals[id].points = pts;
    auto changes = rate_match(out, c.before);
    ASSERT_EQ(changes.size(), c.order.size()) << c.name;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].player_id, c.order[i]) << c.name;
      EXPECT_EQ(changes[i].before, c.before.at(c.order[i])) << c.name;
      EXPECT_EQ(changes[i].after, c.after.at(c.order[i])) << c.name << " " << c.order[i];
    }
  }
}

TEST(RoomRules, WhichMatchesAreRated) {
  EXPECT_TRUE(match_ratable(room_with("ARENA", "SCORE", 2)));
  EXPECT_FALSE(match_ratable(room_with("ARENA", "SCORE", 2, "PRIVATE")));
  EXPECT_FALSE(match_ratable(room_with("ARENA", "SCORE", 1)));
  EXPECT_EQ(rating_series(room_with("BPL", "SCORE", 2).settings), "BPL_SP");
}

TEST(RoomRules, RoundEndTimesOutTheUnconfirmedInSlotOrder) {
  auto room = room_with("ARENA", "SCORE", 4);  // slots h, a, b, c
  room.state = RoomState::Playing;
  room.frozen.resize(2);
  room.frozen[1].index = 1;
  room.current = CurrentRound{0, 100, {played("b", 900)}};
  room.member("c")->left = true;  // left during the match: timed out like the others

  auto timed_out = time_out_unconfirmed(room, 5000);
  std::vector<std::string> ids;
  for (const auto& c : timed_out) {
    ids.push_back(c.player_id);
    EXPECT_EQ(c.status, "TIMEOUT");
    EXPECT_EQ(c.reason, "UNMAPPED_TIMEOUT");
    EXPECT_EQ(c.submitted_by, "SYSTEM");
    EXPECT_EQ(c.submitted_at, 5000);
    EXPECT_FALSE(c.metric);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"h", "a", "c"}));
  EXPECT_EQ(room.current->confirmed.size(), 4u);
  EXPECT_TRUE(time_out_unconfirmed(room, 6000).empty());  // everyone has one now

  EXPECT_EQ(end_current_round(room), 1);
  ASSERT_EQ(room.ended.size(), 1u);
  EXPECT_EQ(room.ended[0].started_at, 100);
  EXPECT_EQ(room.ended[0].confirmed.size(), 4u);

  room.current = CurrentRound{1, 200, {}};
  time_out_unconfirmed(room, 7000);
  EXPECT_EQ(end_current_round(room), std::nullopt);  // the last round
  EXPECT_EQ(room.ended.size(), 2u);
}
