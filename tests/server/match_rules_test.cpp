// The match rules that the client relies on when it shows a room: who picks which stage,
// how many rounds there are, the round timeline and its deadlines, force advance, round and
// match scoring, remake, and when a match may start. Each runs against the real server.
#include <functional>
#include <map>
#include <set>

#include "room_test_support.hpp"

using namespace arena_test;

namespace {

using Metric = std::optional<std::int64_t>;
constexpr Metric kSkip = std::nullopt;

// Joined in this order and named so that the slot order (host first, then names) is the
// join order: slot i is player i.
const std::vector<Player> kSlots{{"h", "H"}, {"a", "A"}, {"b", "B"}, {"c", "C"}};
std::vector<Player> first_slots(std::size_t n) { return {kSlots.begin(), kSlots.begin() + static_cast<long>(n)}; }

std::string chart_key_of(const json::value& expected_key) {
  return std::string(expected_key.at("play_style").as_string()) + "::" +
         std::string(expected_key.at("difficulty").as_string()) + "::" +
         std::string(expected_key.at("title_search_key").as_string());
}

std::vector<std::string> ids(const json::value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.as_array()) out.emplace_back(v.as_string());
  return out;
}

// Sends one pick and waits until the server has accepted it.
void pick(Table& t, std::size_t slot, const std::string& chart_key, const std::string& tag) {
  t[slot].send("PICK_SUBMIT", {{"request_id", tag + "-pick-" + t[slot].player_id()}, {"pick_chart_key", chart_key}});
  while (t[slot].expect("PICK_ACCEPTED").at("player_id") != t[slot].player_id().c_str()) {
  }
}

// Starts a match and has slot i pick picks[i]; returns when every member holds the
// snapshot with the frozen rounds.
void start_and_pick(Table& t, const std::vector<std::string>& picks, const std::string& tag) {
  t.start();
  for (std::size_t i = 0; i < picks.size(); ++i) pick(t, i, picks[i], tag);
  for (auto& c : t.c) c->expect("PICK_FROZEN");
  t.sync_all();
}

// Plays the running match to its end: in round r slot i submits metrics[r][i], or skips
// without one. Returns the host's RESULT_READY payload.
json::object play_out(Table& t, const std::vector<std::vector<Metric>>& metrics, const std::string& tag) {
  for (std::size_t r = 0; r < metrics.size(); ++r) {
    const int round = static_cast<int>(r);
    std::string chart = t.expected(round);
    for (std::size_t i = 0; i < metrics[r].size(); ++i) {
      std::string rid = tag + "-r" + std::to_string(r) + "-" + t[i].player_id();
      if (metrics[r][i])
        t.submit(i, round, chart, *metrics[r][i], rid);
      else
        t[i].send("SKIP_SELF", {{"request_id", rid}, {"round_index", round}, {"reason", "OTHER"}});
    }
    EXPECT_EQ(t[0].expect("ROUND_ENDED").at("round_index"), round);
  }
  auto result = t[0].expect("RESULT_READY");
  t.sync_all();
  return result;
}

std::vector<std::string> player_ids(const json::object& snapshot) {
  std::vector<std::string> out;
  for (const auto& p : snapshot.at("players").as_array()) out.emplace_back(p.at("player_id").as_string());
  return out;
}

const json::object& result_of(const json::value& round, const std::string& player_id) {
  return player_of(round.at("results").as_array(), player_id);
}

// The client's start conditions, read from the snapshot it holds.
bool client_may_start(const json::object& s) {
  if (s.at("room_state") != "LOBBY") return false;
  const auto& players = s.at("players").as_array();
  if (players.size() < 2) return false;
  if (s.at("settings").at("mode") == "BPL" && players.size() != 2) return false;
  for (const auto& p : players) {
    bool host = p.at("player_id") == s.at("host_player_id") || p.at("role") == "HOST";
    if (!host && p.at("ready") != true) return false;
  }
  const auto& timers = s.at("timers");
  return s.at("result_ready") == false && s.at("current_round").is_null() && s.at("picks").as_array().empty() &&
         s.at("frozen_rounds").as_array().empty() && timers.at("picking_deadline").is_null() &&
         timers.at("match_deadline").is_null() && timers.at("result_deadline").is_null();
}

}  // namespace

TEST(MatchRules, StartIsAcceptedExactlyWhenTheClientOffersIt) {
  struct Case {
    const char* name;
    const char* mode;
    std::size_t members;
    std::vector<bool> guests_ready;
    std::optional<std::size_t> dropped;  // a ready guest whose connection is lost in the lobby
    const char* rejection;               // null: the match starts
  };
  const std::vector<Case> cases{
      {"host alone", "ARENA", 1, {}, {}, "START_REQUIRES_MIN_PLAYERS"},
      {"guest not ready", "ARENA", 2, {false}, {}, "NOT_ALL_PLAYERS_READY"},
      {"one of two guests ready", "ARENA", 3, {true, false}, {}, "NOT_ALL_PLAYERS_READY"},
      {"two players ready", "ARENA", 2, {true}, {}, nullptr},
      {"four players ready", "ARENA", 4, {true, true, true}, {}, nullptr},
      {"ready guest lost its connection", "ARENA", 3, {true, true}, 2, "NOT_ALL_PLAYERS_READY"},
      {"BPL host alone", "BPL", 1, {}, {}, "START_REQUIRES_MIN_PLAYERS"},
      {"BPL guest not ready", "BPL", 2, {false}, {}, "NOT_ALL_PLAYERS_READY"},
      {"BPL two players ready", "BPL", 2, {true}, {}, nullptr},
  };
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Table t(srv, {{"mode", k.mode}, {"max_players", std::string(k.mode) == "BPL" ? 2 : 4}}, first_slots(k.members),
            false);
    for (std::size_t i = 0; i < k.guests_ready.size(); ++i)
      if (k.guests_ready[i]) t[i + 1].send("READY_SET", {{"ready", true}});
    t.sync_all();
    if (k.dropped) {
      t[*k.dropped].drop();
      t[0].await_connected(t[*k.dropped].player_id(), false);
      EXPECT_EQ(player_of(t[0].snapshot.at("players").as_array(), t[*k.dropped].player_id()).at("ready"), false);
    }
    bool offered = client_may_start(t[0].snapshot);
    t[0].send("START_MATCH", {{"request_id", std::string("start-") + k.name}});
    if (k.rejection) {
      EXPECT_EQ(t[0].expect("START_MATCH_REJECTED").at("reason"), k.rejection);
      EXPECT_FALSE(offered);
    } else {
      t[0].expect("ROOM_NOTIFICATION");
      t[0].expect("ROOM_UPDATED");
      EXPECT_EQ(t[0].snapshot.at("room_state"), "PICKING");
      EXPECT_TRUE(offered);
    }
  }
}

TEST(MatchRules, AGuestBackInTheLobbyReadiesAgainBeforeTheStart) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}}, first_slots(2));
  t[1].drop();
  t[0].await_connected("a", false);
  WsClient back(srv, t.room, "a");
  back.join("A", std::nullopt, t[1].member_token);
  EXPECT_EQ(player_of(back.expect("ROOM_JOIN_ACCEPTED").at("room_state_snapshot").at("players").as_array(), "a")
                .at("ready"),
            false);
  back.send("READY_SET", {{"ready", true}});
  back.sync();
  EXPECT_TRUE(client_may_start(back.snapshot));
  t[0].send("START_MATCH", {{"request_id", "start"}});
  t[0].expect("ROOM_NOTIFICATION");
  back.expect("ROOM_NOTIFICATION");
}

// ARENA: one round per member; every round is scored alone. Round 0 carries the case, the
// later rounds are skipped by everybody and score nothing.
TEST(MatchRules, ArenaRoundScoringAndMatchWinner) {
  struct Case {
    const char* name;
    const char* win_metric;
    std::vector<Metric> round0;  // per slot
    std::vector<int> points;     // per slot
    std::vector<std::string> round_winners;
    std::vector<std::string> match_winners;  // empty: a draw
  };
  const std::vector<Case> cases{
      {"higher score wins", "SCORE", {2000, 1999}, {2, 1}, {"h"}, {"h"}},
      {"equal top scores share rank 1, the next is rank 3", "SCORE", {1500, 1500, 1200}, {2, 2, 0}, {"h", "a"}, {}},
      {"equal second scores share rank 2", "SCORE", {1800, 1500, 1500, 1000}, {2, 1, 1, 0}, {"h"}, {"h"}},
      {"fewer misses win", "MISSCOUNT", {7, 3}, {1, 2}, {"a"}, {"a"}},
      {"equal miss counts share rank 1", "MISSCOUNT", {3, 7, 3}, {2, 0, 2}, {"h", "b"}, {}},
      {"no misses beat one", "MISSCOUNT", {0, 1, 2, 3}, {2, 1, 0, 0}, {"h"}, {"h"}},
      {"a skip has no rank and no points", "SCORE", {1000, kSkip, 900}, {2, 0, 1}, {"h"}, {"h"}},
      {"a skip takes no place from the others", "MISSCOUNT", {kSkip, 10, 10, 20}, {0, 2, 2, 0}, {"a", "b"}, {}},
      {"everybody skips", "SCORE", {kSkip, kSkip}, {0, 0}, {}, {}},
  };
  const std::vector<std::string> charts{"SP::ANOTHER::alpha", "SP::ANOTHER::bravo", "SP::LEGGENDARIA::charlie",
                                        "SP::ANOTHER::india"};
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t n = k.round0.size();
    Table t(srv, {{"win_metric", k.win_metric}, {"level_filter", "LV12"}, {"max_players", 4}}, first_slots(n));
    start_and_pick(t, {charts.begin(), charts.begin() + static_cast<long>(n)}, "m");
    // As many rounds as members, round i being slot i's pick.
    const auto& frozen = t[0].snapshot.at("frozen_rounds").as_array();
    ASSERT_EQ(frozen.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(chart_key_of(frozen[i].at("expected_key")), charts[i]);

    std::vector<std::vector<Metric>> metrics(n, std::vector<Metric>(n, kSkip));
    metrics[0] = k.round0;
    auto result = play_out(t, metrics, "m");
    const auto& summary = result.at("summary");
    EXPECT_EQ(summary.at("total_rounds"), static_cast<int>(n));
    EXPECT_EQ(summary.at("completed_rounds"), static_cast<int>(n));
    EXPECT_EQ(ids(summary.at("winner_player_ids")), k.match_winners);
    EXPECT_EQ(summary.at("is_draw"), k.match_winners.empty());

    const auto& rounds = result.at("per_round").at("rounds").as_array();
    ASSERT_EQ(rounds.size(), n);
    EXPECT_EQ(ids(rounds[0].at("winner_player_ids")), k.round_winners);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& id = kSlots[i].id;
      SCOPED_TRACE(id);
      const auto& r = result_of(rounds[0], id);
      EXPECT_EQ(r.at("arena_points"), k.points[i]);
      EXPECT_EQ(r.at("status"), k.round0[i] ? "PLAYED" : "SKIPPED");
      if (k.round0[i])
        EXPECT_EQ(r.at("metric_value"), *k.round0[i]);
      else
        EXPECT_TRUE(r.at("metric_value").is_null());
      const auto& p = player_of(result.at("per_player").at("players").as_array(), id);
      EXPECT_EQ(p.at("total_points"), k.points[i]);
      bool won = std::find(k.round_winners.begin(), k.round_winners.end(), id) != k.round_winners.end();
      EXPECT_EQ(p.at("round_wins"), won ? 1 : 0);
      for (std::size_t later = 1; later < n; ++later) EXPECT_EQ(result_of(rounds[later], id).at("arena_points"), 0);
    }
  }
}

// ARENA final standing: points first, then the EX total.
TEST(MatchRules, ArenaMatchTieOnPointsIsDecidedByTheExTotal) {
  struct Case {
    const char* name;
    std::vector<std::vector<Metric>> metrics;
    std::vector<std::string> winners;
  };
  const std::vector<Case> cases{
      {"equal points, more EX", {{1000, 900}, {800, 1000}}, {"a"}},
      {"equal points and EX: a draw", {{1000, 900}, {900, 1000}}, {}},
  };
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, first_slots(2));
    start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"}, "m");
    auto result = play_out(t, k.metrics, "m");
    for (const auto& id : {"h", "a"})
      EXPECT_EQ(player_of(result.at("per_player").at("players").as_array(), id).at("total_points"), 3);
    EXPECT_EQ(ids(result.at("summary").at("winner_player_ids")), k.winners);
    EXPECT_EQ(result.at("summary").at("is_draw"), k.winners.empty());
  }
}

TEST(MatchRules, BplStagesAndMatchWinner) {
  struct Case {
    const char* name;
    const char* win_metric;
    std::vector<std::vector<Metric>> stages;  // {host, guest} per stage
    std::vector<std::vector<std::string>> stage_winners;
    std::vector<int> totals;      // host, guest
    std::vector<int> round_wins;  // host, guest
    std::vector<std::string> match_winners;
  };
  const std::vector<Case> cases{
      {"win, draw, a lone player wins: a draw",
       "SCORE",
       {{2000, 1999}, {1000, 1000}, {kSkip, 500}},
       {{"h"}, {}, {"a"}},
       {2, 2},
       {1, 1},
       {}},
      {"fewer misses win two stages", "MISSCOUNT", {{3, 7}, {2, 9}, {5, 1}}, {{"h"}, {"h"}, {"a"}}, {2, 1}, {2, 1}, {"h"}},
      {"two draws and a stage both skipped", "MISSCOUNT", {{4, 4}, {4, 4}, {kSkip, kSkip}}, {{}, {}, {}}, {2, 2}, {0, 0}, {}},
      {"a draw counts a point for each", "SCORE", {{kSkip, kSkip}, {100, 200}, {300, 300}}, {{}, {"a"}, {}}, {1, 2}, {0, 1}, {"a"}},
  };
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Table t(srv, {{"mode", "BPL"}, {"win_metric", k.win_metric}, {"max_players", 2}, {"level_filter", "LV12"}},
            first_slots(2));
    start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"}, "m");
    ASSERT_EQ(t[0].snapshot.at("frozen_rounds").as_array().size(), 3u);
    auto result = play_out(t, k.stages, "m");
    const auto& summary = result.at("summary");
    EXPECT_EQ(summary.at("total_rounds"), 3);
    EXPECT_EQ(summary.at("completed_rounds"), 3);
    EXPECT_EQ(ids(summary.at("winner_player_ids")), k.match_winners);
    EXPECT_EQ(summary.at("is_draw"), k.match_winners.empty());
    const auto& rounds = result.at("per_round").at("rounds").as_array();
    for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(ids(rounds[s].at("winner_player_ids")), k.stage_winners[s]) << s;
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& p = player_of(result.at("per_player").at("players").as_array(), kSlots[i].id);
      EXPECT_EQ(p.at("total_points"), k.totals[i]) << kSlots[i].id;
      EXPECT_EQ(p.at("round_wins"), k.round_wins[i]) << kSlots[i].id;
    }
  }
}

// Stage 3 of BPL is the server's: a chart of the room's play style and level filter other
// than stages 1 and 2, drawn anew for every match.
TEST(MatchRules, BplThirdStageIsDrawnFromTheRoomsChartsApartFromThePicks) {
  struct Case {
    const char* name;
    const char* play_style;
    const char* level_filter;
    std::vector<std::string> picks;
    std::set<std::string> candidates;  // empty: nothing is left to draw
  };
  const std::vector<Case> cases{
      {"SP level 12",
       "SP",
       "LV12",
       {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"},
       {"SP::LEGGENDARIA::charlie", "SP::ANOTHER::fox::trot", "SP::ANOTHER::india"}},
      {"SP any level",
       "SP",
       "ANY",
       {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"},
       {"SP::LEGGENDARIA::charlie", "SP::HYPER::delta", "SP::ANOTHER::echo", "SP::ANOTHER::fox::trot",
        "SP::NORMAL::golf", "SP::ANOTHER::india"}},
      {"DP has no third chart", "DP", "ANY", {"DP::ANOTHER::alpha", "DP::ANOTHER::hotel"}, {}},
  };
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Table t(srv, {{"mode", "BPL"}, {"max_players", 2}, {"play_style", k.play_style}, {"level_filter", k.level_filter}},
            first_slots(2));
    if (k.candidates.empty()) {
      t.start();
      pick(t, 0, k.picks[0], "m");
      t[1].send("PICK_SUBMIT", {{"request_id", "last"}, {"pick_chart_key", k.picks[1]}});
      EXPECT_EQ(t[1].expect("ROOM_CLOSED").at("close_reason"), "PICKING_ABORTED");
      continue;
    }
    std::set<std::string> drawn;
    for (int match = 0; match < 6; ++match) {
      std::string tag = "m" + std::to_string(match);
      start_and_pick(t, k.picks, tag);
      const auto& frozen = t[0].snapshot.at("frozen_rounds").as_array();
      ASSERT_EQ(frozen.size(), 3u);
      EXPECT_EQ(chart_key_of(frozen[0].at("expected_key")), k.picks[0]);
      EXPECT_EQ(chart_key_of(frozen[1].at("expected_key")), k.picks[1]);
      std::string third = chart_key_of(frozen[2].at("expected_key"));
      EXPECT_TRUE(k.candidates.contains(third)) << third;
      drawn.insert(third);
      play_out(t, {{kSkip, kSkip}, {kSkip, kSkip}, {kSkip, kSkip}}, tag);
      t[0].send("RETURN_TO_LOBBY", {{"request_id", tag + "-remake"}});
      t[1].expect("ROOM_UPDATED");
      t[1].send("READY_SET", {{"ready", true}});
      t.sync_all();
    }
    EXPECT_GT(drawn.size(), 1u) << "the same third stage in every match";
  }
}

// Round 0 starts shortly after the picks freeze; every later round starts after a result
// phase, so its round_started_at lies ahead when it is announced. IN PLAY lasts
// soft_ttl_seconds from 55 s on; then whoever has not confirmed is timed out.
TEST(MatchRules, RoundTimelineResultPhaseAndEndOfInPlay) {
  for (int soft_ttl_seconds : {180, 300}) {
    SCOPED_TRACE(soft_ttl_seconds);
    TestServer srv([&](corvana::arena::Config& c) { c.durations.soft_ttl = soft_ttl_seconds * 1000; });
    Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, first_slots(2));
    t.start();
    pick(t, 0, "SP::ANOTHER::alpha", "m");
    pick(t, 1, "SP::ANOTHER::bravo", "m");
    Millis frozen_at = srv.now();
    t.sync_all();
    const auto& s0 = t[0].snapshot;
    EXPECT_EQ(s0.at("room_state"), "PLAYING");
    EXPECT_EQ(s0.at("current_round").at("round_index"), 0);
    EXPECT_EQ(s0.at("current_round").at("round_started_at"), iso(frozen_at + 5'000).c_str());
    EXPECT_EQ(s0.at("current_round").at("soft_ttl_seconds"), soft_ttl_seconds);
    EXPECT_EQ(s0.at("frozen_rounds").at(0).at("started_at"), iso(frozen_at + 5'000).c_str());
    EXPECT_TRUE(s0.at("frozen_rounds").at(1).at("started_at").is_null());
    EXPECT_EQ(s0.at("frozen_rounds").at(1).at("soft_ttl_seconds"), soft_ttl_seconds);

    srv.advance(5'000 + 100'000);
    t.submit(0, 0, t.expected(0), 1000);
    t.submit(1, 0, t.expected(0), 900);
    Millis ended_at = srv.now();
    for (auto& c : t.c) {
      EXPECT_EQ(c->expect("ROUND_ENDED").at("round_index"), 0);
      c->expect("ROUND_BEGIN");
      c->expect("ROOM_UPDATED");
      // The result phase: round 1 announced, its start 15 s ahead of the server's time.
      const auto& cur = c->snapshot.at("current_round");
      EXPECT_EQ(cur.at("round_index"), 1);
      EXPECT_EQ(cur.at("round_started_at"), iso(ended_at + 15'000).c_str());
      EXPECT_EQ(c->last_envelope.at("server_time"), iso(ended_at).c_str());
      EXPECT_TRUE(cur.at("confirmed").as_array().empty());
      EXPECT_EQ(c->snapshot.at("frozen_rounds").at(0).at("started_at"), iso(frozen_at + 5'000).c_str());
    }

    // Nobody confirms round 1: it ends at T0 + 55 s + soft_ttl_seconds, not a moment sooner.
    Millis t1 = ended_at + 15'000;
    Millis end = t1 + 55'000 + soft_ttl_seconds * 1000;
    srv.advance(end - 1 - srv.now());
    EXPECT_FALSE(contains(t[0].sync(), "ROUND_ENDED"));
    srv.advance(1);
    std::vector<std::string> timed_out;
    for (int i = 0; i < 2; ++i) {
      auto c = t[0].expect("PLAYER_ROUND_CONFIRMED");
      EXPECT_EQ(c.at("status"), "TIMEOUT");
      EXPECT_EQ(c.at("reason"), "UNMAPPED_TIMEOUT");
      EXPECT_EQ(c.at("submitted_by"), "SYSTEM");
      timed_out.emplace_back(c.at("player_id").as_string());
    }
    EXPECT_EQ(timed_out, (std::vector<std::string>{"h", "a"}));
    EXPECT_EQ(t[0].expect("ROUND_ENDED").at("round_index"), 1);
    auto result = t[0].expect("RESULT_READY");
    EXPECT_EQ(result.at("per_round").at("rounds").at(1).at("round_started_at"), iso(t1).c_str());
    EXPECT_FALSE(contains(t[0].types, "FORCE_ADVANCE_APPLIED"));  // the clock ended it, not the host
    t[0].expect("ROOM_UPDATED");
    EXPECT_EQ(t[0].snapshot.at("room_state"), "RESULT");
  }
}

// The host may end a round once IN PLAY has begun (the client offers it from 295 s of play
// time, within this). Players without a confirmation are timed out and the round ends.
TEST(MatchRules, ForceAdvanceFromTheStartOfInPlay) {
  struct Case {
    const char* name;
    Millis after_round_start;  // may be negative: still in the result phase
    bool applied;
  };
  const std::vector<Case> cases{
      {"in the result phase", -1'000, false},
      {"in MUSIC SELECT", 30'000, false},
      {"at the end of PLAY START", 54'999, false},
      {"when IN PLAY begins", 55'000, true},
      {"at 295 s of play time", 295'000, true},
  };
  // An IN PLAY window long enough that 295 s of play time lies within it.
  TestServer srv([](corvana::arena::Config& c) { c.durations.soft_ttl = 300'000; });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Table t(srv, {{"max_players", 3}, {"level_filter", "LV12"}}, first_slots(3));
    start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo", "SP::ANOTHER::india"}, "m");
    // Round 0 is played by everybody; round 1 is the one the host forces.
    for (std::size_t i = 0; i < 3; ++i) t.submit(i, 0, t.expected(0), 1000 + static_cast<int>(i));
    t[0].expect("ROUND_BEGIN");
    t.sync_all();
    Millis t1 = srv.now() + 15'000;
    t.submit(1, 1, t.expected(1), 1500);  // a played; b leaves; the host does not play
    t[2].send("ROOM_LEAVE");
    t.c.pop_back();
    srv.advance(t1 + k.after_round_start - srv.now());
    t.sync_all();
    t[0].send("FORCE_ADVANCE", {{"request_id", "force"}});
    if (!k.applied) {
      EXPECT_EQ(t[0].error().at("code"), "INVALID_STATE");
      EXPECT_FALSE(contains(t[1].sync(), "ROUND_ENDED"));
      continue;
    }
    for (auto* c : {&t[0], &t[1]}) {
      std::vector<std::string> timeouts;
      for (int i = 0; i < 2; ++i) {
        auto conf = c->expect("PLAYER_ROUND_CONFIRMED");
        EXPECT_EQ(conf.at("round_index"), 1);
        EXPECT_EQ(conf.at("status"), "TIMEOUT");
        EXPECT_EQ(conf.at("submitted_by"), "SYSTEM");
        timeouts.emplace_back(conf.at("player_id").as_string());
      }
      auto applied = c->expect("FORCE_ADVANCE_APPLIED");
      EXPECT_EQ(ids(applied.at("timed_out_players")), timeouts);
      EXPECT_EQ(timeouts, (std::vector<std::string>{"h", "b"}));
      EXPECT_EQ(c->expect("ROUND_ENDED").at("round_index"), 1);
      c->expect("ROUND_BEGIN");
      c->expect("ROOM_UPDATED");
      EXPECT_EQ(c->snapshot.at("current_round").at("round_index"), 2);
    }
    // The forced round's results: the player who played wins it, the timed out score nothing.
    t.sync_all();
    srv.advance(15'000 + 55'000);
    t[0].send("FORCE_ADVANCE", {{"request_id", "force-last"}});
    auto result = t[0].expect("RESULT_READY");
    const auto& round1 = result.at("per_round").at("rounds").at(1);
    EXPECT_EQ(ids(round1.at("winner_player_ids")), std::vector<std::string>{"a"});
    EXPECT_EQ(result_of(round1, "a").at("arena_points"), 2);
    for (const char* id : {"h", "b"}) {
      EXPECT_EQ(result_of(round1, id).at("status"), "TIMEOUT");
      EXPECT_TRUE(result_of(round1, id).at("metric_value").is_null());
      EXPECT_EQ(result_of(round1, id).at("arena_points"), 0);
    }
  }
}

// Every deadline published in the snapshot's timers is the moment its effect happens.
TEST(MatchRules, PublishedDeadlinesAreEnforcedToTheMillisecond) {
  struct Case {
    const char* timer;
    // Brings the room to the phase; returns the deadline it should publish.
    std::function<Millis(TestServer&, Table&)> reach;
    const char* close_reason;  // null: the picks freeze instead
  };
  const std::vector<Case> cases{
      {"ready_check_deadline", [](TestServer& s, Table&) { return s.now() + 600'000; }, "READY_CHECK_TTL_EXPIRED"},
      {"picking_deadline",
       [](TestServer& s, Table& t) {
         t.start();
         return s.now() + 120'000;
       },
       nullptr},
      {"match_deadline",
       [](TestServer& s, Table& t) {
         Millis started = s.now();
         start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"}, "m");
         return started + 1'800'000;
       },
       "MATCH_TTL_EXPIRED"},
      {"result_deadline",
       [](TestServer& s, Table& t) {
         start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo"}, "m");
         play_out(t, {{1, 2}, {2, 1}}, "m");
         return s.now() + 60'000;
       },
       "ALL_ROUNDS_COMPLETED"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.timer);
    // A long IN PLAY window keeps the match running up to its own deadline.
    TestServer srv([](corvana::arena::Config& c) { c.durations.soft_ttl = 3'600'000; });
    Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, first_slots(2));
    Millis deadline = k.reach(srv, t);
    t.sync_all();
    EXPECT_EQ(t[1].snapshot.at("timers").at(k.timer), iso(deadline).c_str());
    srv.advance(deadline - 1 - srv.now());
    auto before = t[1].sync();
    EXPECT_FALSE(contains(before, "ROOM_CLOSED"));
    EXPECT_FALSE(contains(before, "PICK_FROZEN"));
    srv.advance(1);
    if (k.close_reason) {
      auto closed = t[1].expect("ROOM_CLOSED");
      EXPECT_EQ(closed.at("close_reason"), k.close_reason);
      EXPECT_EQ(closed.at("result_ready"), std::string(k.timer) == "result_deadline");
    } else {
      // Missing picks are drawn and the match goes on.
      EXPECT_EQ(t[1].expect("PICK_FROZEN").at("frozen_rounds").as_array().size(), 2u);
      t[1].expect("ROOM_UPDATED");
      EXPECT_EQ(t[1].snapshot.at("room_state"), "PLAYING");
      EXPECT_TRUE(t[1].snapshot.at("timers").at("picking_deadline").is_null());
    }
  }
}

TEST(MatchRules, ReturnToLobbyOnlyAfterTheMatch) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, first_slots(2));
  auto refused = [&](const std::string& rid) {
    t[0].send("RETURN_TO_LOBBY", {{"request_id", rid}});
    return std::string(t[0].error().at("code").as_string());
  };
  EXPECT_EQ(refused("lobby"), "INVALID_STATE");
  t.start();
  EXPECT_EQ(refused("picking"), "INVALID_STATE");
  pick(t, 0, "SP::ANOTHER::alpha", "m");
  pick(t, 1, "SP::ANOTHER::bravo", "m");
  EXPECT_EQ(refused("playing"), "INVALID_STATE");
}

// Remake: the room returns to a lobby the client counts as fresh, members who left during
// the match are gone, guests must ready again, and a new match starts under the same rules.
TEST(MatchRules, RemakeLeavesAFreshLobbyThatStartsAgain) {
  TestServer srv;
  Table t(srv, {{"max_players", 3}, {"level_filter", "LV12"}}, first_slots(3));
  start_and_pick(t, {"SP::ANOTHER::alpha", "SP::ANOTHER::bravo", "SP::ANOTHER::india"}, "m");
  t[2].send("ROOM_LEAVE");
  t.c.pop_back();
  play_out(t, {{10, 20}, {30, 40}, {50, 60}}, "m");
  EXPECT_EQ(t[0].snapshot.at("players").as_array().size(), 3u);  // kept for the results
  t[1].send("RETURN_TO_LOBBY", {{"request_id", "guest"}});
  EXPECT_EQ(t[1].error().at("code"), "NOT_HOST");
  t[0].send("RETURN_TO_LOBBY", {{"request_id", "remake"}});
  Millis remade = srv.now();
  for (auto& c : t.c) {
    c->expect("ROOM_UPDATED");
    const auto& s = c->snapshot;
    EXPECT_EQ(s.at("room_state"), "LOBBY");
    EXPECT_TRUE(s.at("current_round").is_null());
    EXPECT_TRUE(s.at("picks").as_array().empty());
    EXPECT_TRUE(s.at("frozen_rounds").as_array().empty());
    EXPECT_EQ(s.at("result_ready"), false);
    EXPECT_EQ(s.at("timers").at("ready_check_deadline"), iso(remade + 600'000).c_str());
    for (const char* timer : {"picking_deadline", "match_deadline", "result_deadline"})
      EXPECT_TRUE(s.at("timers").at(timer).is_null()) << timer;
    EXPECT_TRUE(s.at("close_reason").is_null());
    EXPECT_EQ(player_ids(s), (std::vector<std::string>{"h", "a"}));
    EXPECT_EQ(player_of(s.at("players").as_array(), "h").at("ready"), true);
    EXPECT_EQ(player_of(s.at("players").as_array(), "a").at("ready"), false);
  }
  EXPECT_FALSE(client_may_start(t[0].snapshot));
  t[0].send("START_MATCH", {{"request_id", "too-soon"}});
  EXPECT_EQ(t[0].expect("START_MATCH_REJECTED").at("reason"), "NOT_ALL_PLAYERS_READY");
  t[1].send("READY_SET", {{"ready", true}});
  t.sync_all();
  EXPECT_TRUE(client_may_start(t[0].snapshot));
  start_and_pick(t, {"SP::LEGGENDARIA::charlie", "SP::ANOTHER::fox::trot"}, "again");
  EXPECT_EQ(t[0].snapshot.at("frozen_rounds").as_array().size(), 2u);  // one round per member now
}
