// The table of match-rule cases that the client's rules module runs too
// (tests/cases/match_rules.json): each case through the server's own rules — slot order,
// round scoring, totals, the match's winners and the final places.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "room_rules.hpp"

using namespace corvana::arena;
namespace json = boost::json;

namespace {

struct RuleCase {
  std::string name;
  json::object data;
  std::string load_error;  // set when the table itself could not be read
};

// The cases of one list of the table ("cases", "bpl_turns").
std::vector<RuleCase> load_cases(const char* list = "cases") {
  std::ifstream in(CORVANA_MATCH_RULE_CASES);
  std::stringstream text;
  text << in.rdbuf();
  // With an error code, malformed text is reported through ec instead of an exception; this runs
  // while tests are being registered, outside any test body.
  boost::system::error_code ec;
  auto doc = json::parse(text.str(), ec);
  // Stays null if the text doesn't parse, the top level is no object, or the list is missing or
  // not an array, so one check below covers them all.
  const json::array* cases = nullptr;
  if (!ec && doc.is_object())
    if (auto* v = doc.as_object().if_contains(list); v && v->is_array()) cases = &v->as_array();
  // An empty list counts as a failure too. The single case returned makes the suite run one test
  // that fails with this message, rather than no test at all.
  if (!in || !cases || cases->empty())
    return {{"unreadable", {}, std::string("no ") + list + " read from " + CORVANA_MATCH_RULE_CASES}};
  std::vector<RuleCase> out;
  for (const auto& c : *cases) out.push_back({std::string(c.at("name").as_string()), c.as_object(), {}});
  return out;
}

std::string text_of(const json::value& v) { return std::string(v.as_string()); }

std::vector<std::string> texts(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& x : v.as_array()) out.push_back(text_of(x));
  return out;
}

// Takes the pointer that if_contains returns, so an absent entry reads as an empty map: a case
// without "points", "ranks" or "places" expects the rules to produce none.
std::map<std::string, int> int_map(const json::value* v) {
  std::map<std::string, int> out;
  if (v)
    for (const auto& [k, x] : v->as_object()) out[std::string(k)] = static_cast<int>(x.to_number<std::int64_t>());
  return out;
}

// Winners are compared as sets because their order carries no meaning in the table.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The case's host and its players as members, in join order.
void add_members(RoomRecord& room, const json::object& c) {
  room.host_id = text_of(c.at("host"));
  std::uint64_t seq = 0;
  for (const auto& p : c.at("players").as_array()) {
    MemberState m;
    m.player_id = text_of(p.at("id"));
    m.display_name = text_of(p.at("name"));
    // Counts from 1 in the order of the table, so the list of players is also the join order.
    m.join_seq = ++seq;
    room.members.push_back(std::move(m));
  }
}

// The room as the case describes it: members in join order, and the ended rounds.
RoomRecord room_of(const json::object& c) {
  RoomRecord room;
  room.settings.mode = text_of(c.at("mode"));
  room.settings.win_metric = text_of(c.at("win_metric"));
  add_members(room, c);
  int index = 0;
  for (const auto& round : c.at("rounds").as_array()) {
    // The round and its confirmations carry the same index, counted from 0 in table order.
    EndedRound e{index, 0, {}};
    for (const auto& x : round.as_array()) {
      const auto& o = x.as_object();
      Confirmation conf;
      conf.round_index = index;
      conf.player_id = text_of(o.at("id"));
      conf.status = text_of(o.at("status"));
      // The table doesn't say who submitted; it follows from the status, as only a timeout is the
      // server's own doing.
      conf.submitted_by = conf.status == "TIMEOUT" ? "SYSTEM" : "SELF";
      // Without "metric" the field keeps its default, so an absent value is not turned into a 0,
      // which would be a real result.
      if (auto* m = o.if_contains("metric")) conf.metric = m->to_number<std::int64_t>();
      // The score goes into source_meta, apart from the metric, so a case can give both, one or
      // neither.
      if (auto* s = o.if_contains("score")) conf.source_meta = json::object{{"score", *s}};
      e.confirmed.push_back(std::move(conf));
    }
    room.ended.push_back(std::move(e));
    ++index;
  }
  return room;
}

class MatchRuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(MatchRuleCases, TheServersRulesAgree) {
  const RuleCase& rc = GetParam();
  // Must come before any use of the data: a case that failed to load has an empty object, and the
  // at() calls below would throw.
  ASSERT_TRUE(rc.load_error.empty()) << rc.load_error;
  SCOPED_TRACE(rc.name);
  const json::object& c = rc.data;
  const json::object& expect = c.at("expect").as_object();
  const RoomRecord room = room_of(c);

  std::vector<std::string> slots;
  for (const MemberState* m : room.slot_order()) slots.push_back(m->player_id);
  // Compared as a sequence, unlike the winners, since here the order is what is tested.
  EXPECT_EQ(slots, texts(expect.at("slots"))) << "slot order";

  const auto& rounds = expect.at("rounds").as_array();
  // Stops the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(rounds.size(), room.ended.size());
  for (std::size_t k = 0; k < rounds.size(); ++k) {
    SCOPED_TRACE("round " + std::to_string(k));
    const auto& want = rounds[k].as_object();
    RoundScore got = score_round(room.settings.mode, room.settings.win_metric, room.ended[k].confirmed);
    // The whole map has to match, so a player listed with 0 points differs from a player who is
    // not listed.
    EXPECT_EQ(got.points, int_map(want.if_contains("points"))) << "points";
    EXPECT_EQ(got.rank, int_map(want.if_contains("ranks"))) << "ranks";
    EXPECT_EQ(as_set(got.winners), as_set(texts(want.at("winners")))) << "round winners";
  }

  const MatchOutcome outcome = decide_match(room);
  // This loop only visits the players the table names; the size check after it catches any that
  // the server adds.
  for (const auto& [id, t] : expect.at("totals").as_object()) {
    SCOPED_TRACE("totals of " + std::string(id));
    ASSERT_TRUE(outcome.totals.contains(std::string(id)));
    const PlayerTotals& got = outcome.totals.at(std::string(id));
    EXPECT_EQ(got.points, t.at("points").to_number<int>());
    EXPECT_EQ(got.ex, t.at("ex").to_number<std::int64_t>());
    EXPECT_EQ(got.wins, t.at("wins").to_number<int>());
  }
  EXPECT_EQ(outcome.totals.size(), expect.at("totals").as_object().size());
  EXPECT_EQ(as_set(outcome.winners), as_set(texts(expect.at("winners")))) << "match winners";
  EXPECT_EQ(outcome.is_draw, outcome.winners.empty());

  // Final standing: 1 + the players strictly ahead.
  std::map<std::string, int> places;
  // order only supplies the ids here; the places come from compare, where a negative result puts
  // the first player ahead. Players who tie share a place and the next one is skipped: one leader,
  // two tied and a last player get 1, 2, 2 and 4.
  for (const auto& id : outcome.order) {
    int ahead = 0;
    for (const auto& other : outcome.order)
      if (outcome.compare(other, id) < 0) ++ahead;
    places[id] = 1 + ahead;
  }
  EXPECT_EQ(places, int_map(expect.if_contains("places"))) << "places";
}

// A test name of letters, digits and underscores, numbered so that names stay unique.
std::string test_name(const ::testing::TestParamInfo<RuleCase>& info) {
  // The prefix keeps out from ever being empty, so back() is valid throughout, and the trimming at
  // the end stops at the digits at the latest. With index 3, "tie, 2 players" becomes
  // "case3_tie_2_players".
  std::string out = "case" + std::to_string(info.index) + "_";
  for (char ch : info.param.name) {
    // Names may hold bytes above 0x7F, which are negative where char is signed; isalnum is
    // undefined for those without the cast.
    bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
    if (word) out.push_back(ch);
    else if (out.back() != '_') out.push_back('_');
  }
  while (out.back() == '_') out.pop_back();
  return out;
}

INSTANTIATE_TEST_SUITE_P(SharedTable, MatchRuleCases, ::testing::ValuesIn(load_cases()), test_name);

// Whose BPL pick the server takes next: the one member whose pick of a free chart is not
// refused, or nobody.
class BplTurnCases : public ::testing::TestWithParam<RuleCase> {};

// Replays the picks already made, then asks for each member whether a further pick would be
// refused.
TEST_P(BplTurnCases, TheServerTakesThePickOfTheMemberWhoseTurnItIs) {
  const RuleCase& rc = GetParam();
  ASSERT_TRUE(rc.load_error.empty()) << rc.load_error;
  SCOPED_TRACE(rc.name);
  const json::object& c = rc.data;
  RoomRecord room;
  // The play style and the open level filter suit the free chart below, so a refusal depends on
  // the turn and not on the chart.
  room.settings.mode = "BPL";
  room.settings.play_style = "SP";
  room.settings.level_filter = "ANY";
  room.state = RoomState::Picking;
  add_members(room, c);
  // Each pick gets a key made from the player's id, so no two players share a chart and none has
  // taken the free one.
  for (const auto& id : texts(c.at("picked"))) apply_pick(room, id, "SP::ANOTHER::picked-by-" + id, 0);
  Chart free_chart{"SP", "ANOTHER", 10, "Free", "", "", std::nullopt, "free", "SP::ANOTHER::free", "free"};
  std::vector<std::string> takers;
  for (const auto& m : room.members)
    if (!pick_refusal(room, m.player_id, free_chart)) takers.push_back(m.player_id);
  const json::value& turn = c.at("turn");
  // A null turn expects nobody. Comparing the full list also fails when a second member could pick
  // as well.
  EXPECT_EQ(takers, turn.is_null() ? std::vector<std::string>{} : std::vector<std::string>{text_of(turn)});
}

// Reads the other list of the same table, with the same failing case if it can't be loaded.
INSTANTIATE_TEST_SUITE_P(SharedTable, BplTurnCases, ::testing::ValuesIn(load_cases("bpl_turns")), test_name);

}  // namespace
