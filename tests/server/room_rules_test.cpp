// The room's rules on its values, without a server or a socket: start conditions, phases and
// their deadlines (from an injected clock), picks, the end of a round, scoring and ratings.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "room_rules.hpp"

using namespace corvana::arena;

namespace {

using Metric = std::optional<std::int64_t>;
constexpr Metric kNone = std::nullopt;

// The status follows from whether a metric is present, not from its value, so a metric of 0 still
// counts as PLAYED and kNone gives SKIPPED. A test that needs a TIMEOUT has to overwrite the
// status afterwards.
Confirmation played(const std::string& id, Metric metric, Millis at = 1000, std::string by = "SELF") {
  Confirmation c;
  c.player_id = id;
  c.status = metric ? "PLAYED" : "SKIPPED";
  c.metric = metric;
  c.submitted_at = at;
  c.submitted_by = std::move(by);
  return c;
}

// Keeps the order of the list, and gives each entry the same time (1000) and the submitter SELF,
// so cases built with it differ in metrics alone.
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
  // The settings are filled by position, so a field added or moved in that type shifts these
  // values without a word from the compiler where the types still fit.
  r.settings = {visibility, mode, metric, "SP", "ANY", "", std::nullopt, 4};
  r.host_id = "h";
  // Join order (h, b, a, c) differs on purpose from slot order (h, a, b, c): the host comes first
  // although its name Z sorts last, then the guests by name. Two players are therefore h and b,
  // three are h, b and a. The list has four seats, so players must not exceed 4.
  const std::vector<std::pair<std::string, std::string>> seats{{"h", "Z"}, {"b", "B"}, {"a", "A"}, {"c", "C"}};
  for (std::size_t i = 0; i < players; ++i) {
    MemberState m;
    m.player_id = seats[i].first;
    m.display_name = seats[i].second;
    m.join_seq = i + 1;
    r.members.push_back(m);
  }
  // Tests on scoring and ratings use the room in this state; tests on other phases overwrite it.
  r.state = RoomState::Result;
  return r;
}

// One call of score_round and its full outcome. The points are compared as a whole map and the
// winners as an ordered list, so a missing player, an extra one or a different order fails the
// case.
struct RoundCase {
  std::string name, mode, metric;
  std::vector<std::pair<std::string, Metric>> results;
  std::map<std::string, int> points;
  std::vector<std::string> winners;
};

}  // namespace

TEST(RoomRules, ScoresARound) {
  // Points follow rank, not the number of distinct scores: with 900, 900, 800 the first two get 2
  // and the third gets 0, because its rank is 3. Two sharing rank 2 get 1 each. Tied leaders are
  // all winners in ARENA, while a BPL draw gives both a point and names no winner. Under MISSCOUNT
  // the lower metric wins, and a player without a metric loses to one with 40 misses.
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
  // A rank is one more than the number of better results: 900 and 900 are both 1, and 800 has two
  // ahead of it, so it is 3 and there is no 2. The player without a metric is left out of the map
  // instead of being ranked last.
  auto s = score_round("ARENA", "SCORE", round_of({{"a", 900}, {"b", 900}, {"c", 800}, {"h", kNone}}));
  EXPECT_EQ(s.rank, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 3}}));
}

namespace {
// A whole match as metrics per round, with the totals expected at its end. Each id in points also
// needs an entry in ex, since the loop looks it up with at(), which throws for a missing key.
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
  // In the first case h collects 2+1+2 = 5 points and b 1+2+1 = 4. In the second both have 2+1 =
  // 3, and b wins on EX, 800+990 = 1790 against 900+700 = 1600. The BPL case ends 2 to 2 and stays
  // a draw although EX is 1500 against 2290. A tie at the top that EX cannot break leaves the
  // winners empty, unlike a tie within a single ARENA round.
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
    // The rounds go straight into ended, with their index and a start time of 0, so decide_match
    // is tested apart from end_current_round.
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
  // Under MISSCOUNT the metric is a count of misses, so the EX total has to come from the score in
  // source_meta. Here h gets 1800 from its first round and nothing from the second, which has no
  // source_meta; b gets 0 because -5 is not taken.
  auto room = room_with("ARENA", "MISSCOUNT", 2);
  auto own = played("h", 3, 5000);
  own.source_meta = boost::json::object{{"score", 1800}};
  auto negative = played("b", 7, 6000);
  negative.source_meta = boost::json::object{{"score", -5}};  // not a score a tool reports
  auto timeout = played("b", kNone, 9000, "SYSTEM");
  // played() marks an entry without a metric as SKIPPED, so the status is set by hand. Its time,
  // 9000, is the latest in the room, which shows that b's last confirmation stays at 6000.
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
  // The confirmations are entered in the order c, b, a, h, yet the winners are expected as b, c.
  // The outcome thus follows the slots and not the order in which results arrived.
  room.ended.push_back({0, 0, round_of({{"c", 900}, {"b", 900}, {"a", 100}, {"h", 100}})});
  auto out = decide_match(room);
  EXPECT_EQ(out.order, (std::vector<std::string>{"h", "a", "b", "c"}));
  EXPECT_TRUE(out.is_draw);
  EXPECT_EQ(out.rounds.at(0).winners, (std::vector<std::string>{"b", "c"}));
}

namespace {
// The standing is given as points alone; before and after hold the rating of each player around
// the match.
struct RatingCase {
  std::string name;
  std::vector<std::string> order;
  std::map<std::string, int> points;  // final standing
  std::map<std::string, int> before, after;
};
}  // namespace

TEST(RoomRules, RatesByFinalStanding) {
  // The figures fit an Elo change of 24 times the result minus the expected result, averaged over
  // the opponents. Equal ratings expect 0.5, so a win is worth 12. At 1600 against 1400 the
  // favourite expects about 0.76: it gains 6 by winning and loses 18 by losing. With three
  // players, each of the two sharing second place loses one pairing (-12) and draws the other (0),
  // which averages to -6.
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
    // Creating the totals through operator[] leaves everything but the points at the same default
    // for all players, so nothing else can separate players with equal points.
    for (const auto& [id, pts] : c.points) out.totals[id].points = pts;
    auto changes = rate_match(out, c.before);
    // This has to stop the test on a mismatch, because the loop below uses the index of a change
    // to read c.order.
    ASSERT_EQ(changes.size(), c.order.size()) << c.name;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].player_id, c.order[i]) << c.name;
      EXPECT_EQ(changes[i].before, c.before.at(c.order[i])) << c.name;
      EXPECT_EQ(changes[i].after, c.after.at(c.order[i])) << c.name << " " << c.order[i];
    }
  }
}

// Two players in a public room are rated; making the room private or leaving one player alone is
// enough to prevent it. The series name joins the mode and the play style, so ratings are kept
// apart for each pair of them.
TEST(RoomRules, WhichMatchesAreRated) {
  EXPECT_TRUE(match_ratable(room_with("ARENA", "SCORE", 2)));
  EXPECT_FALSE(match_ratable(room_with("ARENA", "SCORE", 2, "PRIVATE")));
  EXPECT_FALSE(match_ratable(room_with("ARENA", "SCORE", 1)));
  EXPECT_EQ(rating_series(room_with("BPL", "SCORE", 2).settings), "BPL_SP");
}

TEST(RoomRules, RoundEndTimesOutTheUnconfirmedInSlotOrder) {
  auto room = room_with("ARENA", "SCORE", 4);  // slots h, a, b, c
  room.state = RoomState::Playing;
  // Two frozen rounds let the test see both answers of end_current_round: after round 0 it names
  // round 1, after round 1 it has none to name. The charts are left unset, as nothing here reads
  // them.
  room.frozen.resize(2);
  room.frozen[1].index = 1;
  room.current = CurrentRound{0, 100, {played("b", 900)}};
  room.member("c")->left = true;  // left during the match: timed out like the others

  // The call adds the timeouts to the current round and returns just those it added: h, a and c in
  // slot order, while the round itself then holds four entries with b's own. The result is what a
  // caller can announce.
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
  // Repeating the call is harmless: a player with a confirmation of any kind is passed over, so no
  // one gets a second entry.
  EXPECT_TRUE(time_out_unconfirmed(room, 6000).empty());  // everyone has one now

  // Ending a round moves it to ended with its start time (100) and confirmations, and returns the
  // index of the next round.
  EXPECT_EQ(end_current_round(room), 1);
  ASSERT_EQ(room.ended.size(), 1u);
  EXPECT_EQ(room.ended[0].started_at, 100);
  EXPECT_EQ(room.ended[0].confirmed.size(), 4u);

  // The next round is put in place by hand with no confirmations at all, so all four players time
  // out in it.
  room.current = CurrentRound{1, 200, {}};
  time_out_unconfirmed(room, 7000);
  EXPECT_EQ(end_current_round(room), std::nullopt);  // the last round
  EXPECT_EQ(room.ended.size(), 2u);
}

namespace {

// A lobby whose guests are all ready and connected: a match may start from it.
RoomRecord ready_lobby(const std::string& mode, std::size_t players) {
  // room_with leaves the room in Result, so the state is set directly here. No deadline is set
  // either, because enter_phase is not involved; tests that need one assign it themselves.
  auto r = room_with(mode, "SCORE", players);
  r.state = RoomState::Lobby;
  for (auto& m : r.members) {
    m.ready = true;
    m.connected = true;
  }
  return r;
}

Chart chart(const std::string& title, int level = 10, const std::string& style = "SP") {
  Chart c;
  c.play_style = style;
  c.difficulty = "ANOTHER";
  c.level = level;
  c.title = title;
  c.title_search_key = title;
  // Keys have the form style::difficulty::title, so chart("alpha") matches the literal
  // SP::ANOTHER::alpha used in the tests.
  c.chart_key = style + "::ANOTHER::" + title;
  return c;
}

}  // namespace

// Each case starts from a lobby that may start and changes one thing, so a refusal can be put down
// to that change.
TEST(RoomRules, StartConditions) {
  struct Case {
    std::string name, mode;
    std::size_t players;
    std::function<void(RoomRecord&)> change;
    std::optional<std::string_view> refusal;
  };
  // A BPL match needs exactly two players, so three are refused even when all are ready. The ready
  // and connected flags count for guests and are ignored for the host. Picks, a match deadline or
  // a result left from an earlier match each block the start with the same reason.
  const std::vector<Case> cases{
      {"ready lobby", "ARENA", 3, [](RoomRecord&) {}, std::nullopt},
      {"bpl pair", "BPL", 2, [](RoomRecord&) {}, std::nullopt},
      {"host alone", "ARENA", 1, [](RoomRecord&) {}, "START_REQUIRES_MIN_PLAYERS"},
      {"bpl of three", "BPL", 3, [](RoomRecord&) {}, "BPL_REQUIRES_TWO_PLAYERS"},
      {"guest not ready", "ARENA", 3, [](RoomRecord& r) { r.member("a")->ready = false; }, "NOT_ALL_PLAYERS_READY"},
      {"guest away", "ARENA", 2, [](RoomRecord& r) { r.member("b")->connected = false; }, "NOT_ALL_PLAYERS_READY"},
      {"host need not be ready or connected", "ARENA", 2,
       [](RoomRecord& r) {
         r.member("h")->ready = false;
         r.member("h")->connected = false;
       },
       std::nullopt},
      {"not in the lobby", "ARENA", 2, [](RoomRecord& r) { r.state = RoomState::Picking; }, "INVALID_STATE"},
      {"picks left over", "ARENA", 2, [](RoomRecord& r) { r.picks.push_back({"h", "SP::ANOTHER::x", 0}); },
       "PREVIOUS_MATCH_NOT_CLEARED"},
      {"a deadline left over", "ARENA", 2, [](RoomRecord& r) { r.match_deadline = 5; },
       "PREVIOUS_MATCH_NOT_CLEARED"},
      {"a result left over", "ARENA", 2, [](RoomRecord& r) { r.result_ready = true; }, "PREVIOUS_MATCH_NOT_CLEARED"},
  };
  for (const auto& c : cases) {
    auto r = ready_lobby(c.mode, c.players);
    c.change(r);
    EXPECT_EQ(start_refusal(r), c.refusal) << c.name;
  }
}

// Walks one room through Picking, Playing, Result, Lobby and Closed. Entering a phase drops the
// deadline of the phase before it and counts its own from the time passed in, whereas the match
// deadline is set once in Picking and survives until Result.
TEST(RoomRules, EachPhaseSetsItsDeadlinesFromTheClock) {
  Durations d;
  ManualClock clock(1'000'000);
  auto r = ready_lobby("ARENA", 2);
  // Set by hand because ready_lobby does not go through enter_phase; without it the check that
  // Picking clears this deadline would prove nothing.
  r.ready_check_deadline = 1'000'000 + d.ready_check;

  clock.advance(3'000);
  enter_phase(r, RoomState::Picking, clock.now_ms(), d);
  EXPECT_EQ(r.ready_check_deadline, std::nullopt);
  EXPECT_EQ(r.picking_deadline, 1'003'000 + d.picking);
  EXPECT_EQ(r.match_deadline, 1'003'000 + d.match_ttl);

  // The clock reads 1,013,000 from here. A match deadline wrongly set anew on entering Playing
  // would come out 10,000 too late.
  clock.advance(10'000);
  enter_phase(r, RoomState::Playing, clock.now_ms(), d);
  EXPECT_EQ(r.picking_deadline, std::nullopt);
  EXPECT_EQ(r.match_deadline, 1'003'000 + d.match_ttl);  // the match's clock keeps running

  clock.advance(500'000);
  enter_phase(r, RoomState::Result, clock.now_ms(), d);
  EXPECT_EQ(r.match_deadline, std::nullopt);
  EXPECT_EQ(r.result_deadline, 1'513'000 + d.result_deadline);

  // Leftovers of a finished match, put there so that the return to the lobby has something to
  // clear. If either stayed, start_refusal would answer PREVIOUS_MATCH_NOT_CLEARED below.
  r.picks.push_back({"h", "SP::ANOTHER::x", 0});
  r.result_ready = true;
  clock.advance(1'000);
  enter_phase(r, RoomState::Lobby, clock.now_ms(), d);
  EXPECT_EQ(r.ready_check_deadline, 1'514'000 + d.ready_check);
  EXPECT_EQ(r.result_deadline, std::nullopt);
  EXPECT_TRUE(r.picks.empty());
  EXPECT_FALSE(r.result_ready);
  EXPECT_EQ(start_refusal(r), std::nullopt);  // a fresh lobby starts again

  // The clock has not moved since the lobby was entered, so closed_at equals the 1,514,000 from
  // which the ready check was counted.
  enter_phase(r, RoomState::Closed, clock.now_ms(), d);
  EXPECT_EQ(r.closed_at, 1'514'000);
  EXPECT_EQ(r.ready_check_deadline, std::nullopt);
}

TEST(RoomRules, RefusedPhaseChangesThrow) {
  Durations d;
  // A phase cannot be skipped or walked backwards, and Closed is final, even towards itself. The
  // way back to the lobby leads through Result, so Picking to Lobby is refused.
  const std::vector<std::pair<RoomState, RoomState>> refused{
      {RoomState::Lobby, RoomState::Playing}, {RoomState::Lobby, RoomState::Result},
      {RoomState::Picking, RoomState::Lobby}, {RoomState::Playing, RoomState::Picking},
      {RoomState::Result, RoomState::Playing}, {RoomState::Closed, RoomState::Closed},
      {RoomState::Closed, RoomState::Lobby}};
  for (const auto& [from, to] : refused) {
    auto r = ready_lobby("ARENA", 2);
    // Assigned directly, since enter_phase would refuse to bring the room into some of these
    // states.
    r.state = from;
    EXPECT_THROW(enter_phase(r, to, 0, d), std::logic_error) << state_name(from) << " -> " << state_name(to);
    // The check comes before any change of state: after the throw the room is still in the phase
    // it was in.
    EXPECT_EQ(r.state, from);
  }
}

// Each deadline is probed one millisecond before it is due and at that very millisecond, so both a
// late and an early comparison fail.
TEST(RoomRules, DeadlinesFallDueAtTheirMillisecond) {
  Durations d;
  const Millis t0 = 2'000'000;
  struct Case {
    std::string name;
    RoomState state;
    std::function<void(RoomRecord&)> set;
    Millis due;  // the first millisecond at which it applies
    std::function<bool(const RoomRecord&, Millis)> applies;
  };
  auto closes_with = [](std::string_view reason) {
    // passed_deadline returns an optional; when it is empty, the comparison with the reason is
    // false, which reads as "not yet". The captured view stays valid because the reasons are
    // string literals.
    return [reason](const RoomRecord& r, Millis t) { return passed_deadline(r, t) == reason; };
  };
  // Most cases store t0 itself as the deadline. The in play window stores the start of the round
  // instead, so it is due at t0 plus play_start plus soft_ttl.
  const std::vector<Case> cases{
      {"ready check", RoomState::Lobby, [&](RoomRecord& r) { r.ready_check_deadline = t0; }, t0,
       closes_with("READY_CHECK_TTL_EXPIRED")},
      {"match time to live", RoomState::Playing, [&](RoomRecord& r) { r.match_deadline = t0; }, t0,
       closes_with("MATCH_TTL_EXPIRED")},
      {"result phase", RoomState::Result, [&](RoomRecord& r) { r.result_deadline = t0; }, t0,
       closes_with("ALL_ROUNDS_COMPLETED")},
      {"picking window", RoomState::Picking, [&](RoomRecord& r) { r.picking_deadline = t0; }, t0,
       [](const RoomRecord& r, Millis t) { return picking_due(r, t); }},
      {"in play window", RoomState::Playing,
       [&](RoomRecord& r) { r.current = CurrentRound{0, t0, {}}; }, t0 + d.play_start + d.soft_ttl,
       [&](const RoomRecord& r, Millis t) { return round_overdue(r, t, d); }},
      {"time to come back", RoomState::Lobby,
       [&](RoomRecord& r) {
         // The time to come back counts for a disconnected member alone, so both fields have to be
         // set.
         r.member("b")->connected = false;
         r.member("b")->rejoin_until = t0;
       },
       t0, [](const RoomRecord& r, Millis t) { return rejoin_expired(r, t) == std::vector<std::string>{"b"}; }},
  };
  for (const auto& c : cases) {
    auto r = ready_lobby("ARENA", 2);
    r.state = c.state;
    c.set(r);
    EXPECT_FALSE(c.applies(r, c.due - 1)) << c.name;
    EXPECT_TRUE(c.applies(r, c.due)) << c.name;
  }
}

TEST(RoomRules, DeadlinesOfAnotherPhaseDoNotApply) {
  auto r = ready_lobby("ARENA", 2);
  r.state = RoomState::Picking;
  // The time asked about below, 100, is well past 10, so the phase is the one thing that keeps the
  // deadline from applying.
  r.ready_check_deadline = 10;  // a lobby deadline in picking
  EXPECT_EQ(passed_deadline(r, 100), std::nullopt);
  r.state = RoomState::Lobby;
  // The ready check deadline of 10 is still set and would now apply to the lobby, so this step
  // asks picking_due and not passed_deadline.
  r.picking_deadline = 10;
  EXPECT_FALSE(picking_due(r, 100));
  r.state = RoomState::Closed;
  r.match_deadline = 10;
  EXPECT_EQ(passed_deadline(r, 100), std::nullopt);
  // A connected member's time to come back never runs out.
  r.member("b")->rejoin_until = 10;
  EXPECT_TRUE(rejoin_expired(r, 100).empty());
}

TEST(RoomRules, Picks) {
  // low differs from alpha in level and dp in play style, so each can trip one rule on its own.
  const Chart alpha = chart("alpha"), beta = chart("beta"), low = chart("low", 8), dp = chart("dp", 10, "DP");
  struct Case {
    std::string name, mode, level_filter;
    std::vector<Pick> picks;
    std::string player;
    // Points at one of the local charts above, which outlive the table; the case does not own it.
    const Chart* chart;
    std::optional<std::string_view> refusal;
  };
  // In ARENA a player's own earlier pick is left out of the duplicate check, so choosing the same
  // chart again passes while another player's chart does not. In BPL the picks made so far tell
  // whose turn it is: with none only the host may pick, and after its pick the host is refused
  // even for a different chart.
  const std::vector<Case> cases{
      {"arena first pick", "ARENA", "ANY", {}, "a", &alpha, std::nullopt},
      {"arena change of own pick", "ARENA", "ANY", {{"a", alpha.chart_key, 0}}, "a", &beta, std::nullopt},
      {"arena same chart again", "ARENA", "ANY", {{"a", alpha.chart_key, 0}}, "a", &alpha, std::nullopt},
      {"arena another's chart", "ARENA", "ANY", {{"h", alpha.chart_key, 0}}, "a", &alpha, "DUPLICATE_PICK"},
      {"other play style", "ARENA", "ANY", {}, "a", &dp, "PLAY_STYLE_MISMATCH"},
      {"level outside the filter", "ARENA", "LV10", {}, "a", &low, "LEVEL_FILTER_MISMATCH"},
      {"bpl host first", "BPL", "ANY", {}, "h", &alpha, std::nullopt},
      {"bpl guest before host", "BPL", "ANY", {}, "b", &alpha, "NOT_YOUR_TURN"},
      {"bpl guest second", "BPL", "ANY", {{"h", alpha.chart_key, 0}}, "b", &beta, std::nullopt},
      {"bpl host twice", "BPL", "ANY", {{"h", alpha.chart_key, 0}}, "h", &beta, "ALREADY_PICKED"},
  };
  for (const auto& c : cases) {
    auto r = ready_lobby(c.mode, c.mode == "BPL" ? 2 : 3);
    r.state = RoomState::Picking;
    r.settings.level_filter = c.level_filter;
    r.picks = c.picks;
    EXPECT_EQ(pick_refusal(r, c.player, *c.chart), c.refusal) << c.name;
  }
}

TEST(RoomRules, PicksCompleteTheSet) {
  auto arena = ready_lobby("ARENA", 3);
  arena.state = RoomState::Picking;
  apply_pick(arena, "h", "SP::ANOTHER::alpha", 10);
  apply_pick(arena, "a", "SP::ANOTHER::beta", 20);
  apply_pick(arena, "a", "SP::ANOTHER::gamma", 30);  // replaces a's pick
  ASSERT_EQ(arena.picks.size(), 2u);
  EXPECT_EQ(arena.picks[1].chart_key, "SP::ANOTHER::gamma");
  EXPECT_EQ(arena.picks[1].accepted_at, 30);
  // Three picks were accepted, but two of them came from a, so b is still missing. Completeness
  // depends on which players have picked, not on how many picks were made.
  EXPECT_FALSE(picks_complete(arena));
  apply_pick(arena, "b", "SP::ANOTHER::delta", 40);
  EXPECT_TRUE(picks_complete(arena));

  auto bpl = ready_lobby("BPL", 2);
  bpl.state = RoomState::Picking;
  apply_pick(bpl, "h", "SP::ANOTHER::alpha", 10);
  EXPECT_FALSE(picks_complete(bpl));
  apply_pick(bpl, "b", "SP::ANOTHER::beta", 20);
  EXPECT_TRUE(picks_complete(bpl));  // stage 3 is drawn
  EXPECT_TRUE(picking_viable(bpl));
  // Removes b, the last to join. A BPL room with one player left cannot go on picking, although
  // both picks are still stored.
  bpl.members.pop_back();
  EXPECT_FALSE(picking_viable(bpl));
}

TEST(RoomRules, ARoundIsCompleteWhenEveryoneStillInHasConfirmed) {
  auto r = room_with("ARENA", "SCORE", 3);  // h, b, a
  r.state = RoomState::Playing;
  EXPECT_FALSE(round_complete(r));  // no round
  r.current = CurrentRound{0, 0, {played("h", 1), played("a", 2)}};
  EXPECT_FALSE(round_complete(r));
  // A player who left is not waited for, so the two confirmations now suffice. It still receives a
  // timeout if the round is ended by time_out_unconfirmed.
  r.member("b")->left = true;
  EXPECT_TRUE(round_complete(r));
}

namespace {

// Draws always take the first chart still open, so a draw's outcome is known.
class FirstOpen final : public Random {
 public:
  std::uint64_t below(std::uint64_t) override {
    // Counts the calls, which tells a test how many charts were drawn. A draw that finds no chart
    // open does not reach this method.
    ++draws;
    return 0;
  }
  int draws = 0;
};

// The order of entries matters because FirstOpen takes the first chart left. low stands between
// two and three, and double is of the other style, so a draw that ignored the filter or the style
// would give a different plan.
ChartCatalog small_catalog() {
  boost::json::array charts;
  auto add = [&](const char* style, const char* title, int level) {
    charts.push_back({{"play_style", style}, {"difficulty", "ANOTHER"}, {"level", level}, {"title", title},
                      {"title_qualifier", ""}, {"artist", "X"}, {"genre", nullptr}, {"title_search_key", title}});
  };
  add("SP", "one", 12);
  add("SP", "two", 12);
  add("SP", "low", 10);
  add("SP", "three", 12);
  add("DP", "double", 12);
  return ChartCatalog::from_json(boost::json::object{{"charts", charts}});
}

std::vector<std::string> keys_of(const std::vector<const Chart*>& charts) {
  std::vector<std::string> out;
  for (const Chart* c : charts) out.push_back(c->chart_key);
  return out;
}

}  // namespace

TEST(RoomRules, PlansTheRoundsFromPicksAndDraws) {
  const auto catalog = small_catalog();
  struct Case {
    std::string name, mode;
    std::size_t players;
    std::vector<Pick> picks;
    std::optional<std::vector<std::string>> rounds;
    int draws;
  };
  // In the second case a's slot lies between h and b. The first chart that h has not picked is
  // two, but b picked it for a later round, so the draw must give three: all picks are set aside
  // before anything is drawn. In BPL the third stage is drawn even with both picks made. The last
  // case needs three draws for four players, and the plan is given up as a whole.
  const std::vector<Case> cases{
      {"arena, every pick in slot order", "ARENA", 3,
       {{"b", "SP::ANOTHER::one", 0}, {"h", "SP::ANOTHER::low", 0}, {"a", "SP::ANOTHER::three", 0}},
       std::vector<std::string>{"SP::ANOTHER::low", "SP::ANOTHER::three", "SP::ANOTHER::one"}, 0},
      {"arena, a missing pick is drawn apart from the others", "ARENA", 3,
       {{"h", "SP::ANOTHER::one", 0}, {"b", "SP::ANOTHER::two", 0}},
       std::vector<std::string>{"SP::ANOTHER::one", "SP::ANOTHER::three", "SP::ANOTHER::two"}, 1},
      {"bpl, stage 3 is drawn apart from stages 1 and 2", "BPL", 2,
       {{"h", "SP::ANOTHER::two", 0}, {"b", "SP::ANOTHER::one", 0}},
       std::vector<std::string>{"SP::ANOTHER::two", "SP::ANOTHER::one", "SP::ANOTHER::three"}, 1},
      {"bpl, nothing picked", "BPL", 2, {},
       std::vector<std::string>{"SP::ANOTHER::one", "SP::ANOTHER::two", "SP::ANOTHER::three"}, 3},
      // Two draws take two and three; the third finds nothing open.
      {"too few charts to draw", "ARENA", 4, {{"h", "SP::ANOTHER::one", 0}}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    auto r = ready_lobby(c.mode, c.players);
    r.state = RoomState::Picking;
    r.settings.level_filter = "LV12";  // leaves one, two, three of SP
    r.picks = c.picks;
    FirstOpen rng;
    auto rounds = plan_rounds(r, catalog, rng);
    // The plan may be empty, so the keys are wrapped in an optional as well; a refused plan and a
    // plan of no rounds stay distinct.
    EXPECT_EQ(rounds ? std::optional(keys_of(*rounds)) : std::nullopt, c.rounds) << c.name;
    EXPECT_EQ(rng.draws, c.draws) << c.name;
  }
}

TEST(RoomRules, FreezingMakesDrawsThePicksOfThoseWithout) {
  const auto catalog = small_catalog();
  auto r = ready_lobby("ARENA", 2);  // h, b
  r.state = RoomState::Picking;
  r.picks = {{"b", "SP::ANOTHER::two", 5}};
  FirstOpen rng;
  auto rounds = plan_rounds(r, catalog, rng);
  ASSERT_TRUE(rounds);
  // Freezing adds the chart drawn for h to the picks with the time 900. The picks keep their order
  // of arrival, b then h, while the frozen rounds follow the slots, h then b.
  freeze_rounds(r, *rounds, 900);
  ASSERT_EQ(r.picks.size(), 2u);
  EXPECT_EQ(r.picks[1].player_id, "h");
  EXPECT_EQ(r.picks[1].chart_key, "SP::ANOTHER::one");
  EXPECT_EQ(r.picks[1].accepted_at, 900);
  EXPECT_EQ(r.picks[0].accepted_at, 5);  // a member's own pick is kept as it was
  ASSERT_EQ(r.frozen.size(), 2u);
  EXPECT_EQ(r.frozen[0].chart->chart_key, "SP::ANOTHER::one");
  EXPECT_EQ(r.frozen[1].index, 1);
  EXPECT_EQ(r.frozen[1].chart->chart_key, "SP::ANOTHER::two");
  EXPECT_FALSE(r.frozen[1].started_at);
}

TEST(RoomRules, TheHostSeatPassesToTheEarliestJoinedStillIn) {
  auto r = ready_lobby("ARENA", 4);  // joined h, b, a, c in that order
  r.state = RoomState::Result;
  r.picks = {{"h", "SP::ANOTHER::one", 0}, {"b", "SP::ANOTHER::two", 0}};
  r.member("b")->left = true;  // left during the match: never the next host

  // Dropping the member and passing on the host seat are separate steps, and the drop has to come
  // first: the new host is looked for among the members who remain.
  drop_member(r, "h");
  // The join order is h, b, a, c. Since b is marked as left, a is next, although b's entry and
  // pick are still in the room.
  hand_over_host(r);
  EXPECT_EQ(r.host_id, "a");
  ASSERT_EQ(r.picks.size(), 1u);  // the pick goes with its member
  EXPECT_EQ(r.picks[0].player_id, "b");
  EXPECT_EQ(r.slot_order().front()->player_id, "a");  // the host's slot comes first

  drop_member(r, "a");
  drop_member(r, "c");
  hand_over_host(r);
  EXPECT_EQ(r.host_id, "");  // only a member who left remains
}

TEST(RoomRules, HostSkipWhileTheRoundIsCurrentAndForceAdvanceFromPlayStart) {
  Durations d;
  const Millis t0 = 3'000'000;
  auto r = room_with("ARENA", "SCORE", 3);  // h, b, a
  r.state = RoomState::Playing;
  r.frozen.resize(1);
  r.current = CurrentRound{0, t0, {played("a", 100)}};
  // The result is in slot order h, a, b with the confirmed a removed.
  EXPECT_EQ(unconfirmed(r), (std::vector<std::string>{"h", "b"}));

  // The round's clock does not matter to a skip: like a result, it is taken from the moment
  // the round is current, its lead and the result phase before it included.
  struct Case {
    std::string name, target;
    bool allowed;
  };
  // A skip by the host is meant for another member who is in the room and has not confirmed the
  // current round; the three refusals each break one of these conditions.
  const std::vector<Case> skips{
      {"a guest not yet confirmed", "b", true},
      {"the host", "h", false},
      {"a guest already confirmed", "a", false},
      {"nobody in the room", "x", false},
  };
  for (const auto& c : skips) EXPECT_EQ(host_may_skip(r, c.target), c.allowed) << c.name;

  EXPECT_FALSE(force_advance_open(r, t0 + d.play_start - 1, d));
  EXPECT_TRUE(force_advance_open(r, t0 + d.play_start, d));
  // The round stays in place and only the phase changes, so both refusals below come from the
  // state.
  r.state = RoomState::Result;
  EXPECT_FALSE(force_advance_open(r, t0 + d.play_start, d));
  EXPECT_FALSE(host_may_skip(r, "b"));
}
