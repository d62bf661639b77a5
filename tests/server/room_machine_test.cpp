// The room's state machine without a server or a socket: commands and ticks under an injected
// clock and draws, read through the events they return, in the order the members learn of them.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "room_machine.hpp"
#include "room_messages.hpp"

using namespace corvana::arena;
namespace ev = corvana::arena::room_event;
namespace json = boost::json;

namespace {

// Expected times are written as offsets from this start. A connection lost after advance(1'000),
// for instance, must give a rejoin_until of 5,001,000 plus d.rejoin.
constexpr Millis kStart = 5'000'000;

// Inherits the call operator of each lambda it is built from, so std::visit picks one by the
// event's type. An event type with no lambda here fails to compile instead of passing unnoticed.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

// One line per event: what happened, and to whom or in which phase.
std::string describe(const RoomEvent& event) {
  // Reads the phase from the room the event carries, not from the machine as it stands now. One
  // command can therefore give "Updated PICKING" and then "Updated PLAYING".
  auto phase = [](const ShownRoom& room) { return std::string(state_name(room->state)); };
  return std::visit(
      overloaded{
          [](const ev::JoinRefused& e) { return "JoinRefused " + e.reason; },
          [](const ev::Joined& e) { return "Joined " + e.player_id; },
          [](const ev::RoundReplayed& e) {
            // The ids follow the order of the confirmations: "Replayed 0 h a b ended" is round 0,
            // confirmed by h, a and b in that order, and over. A round still under way has no
            // "ended".
            std::string line = "Replayed " + std::to_string(e.round_index);
            for (const auto& c : e.confirmed) line += " " + c.player_id;
            return e.ended ? line + " ended" : line;
          },
          [](const ev::ResultReplayed& e) { return "ResultReplayed " + e.player_id; },
          [](const ev::Released& e) { return "Released " + e.player_id; },
          [&](const ev::StateShown& e) { return "StateShown " + phase(e.room); },
          [](const ev::Rejected& e) { return e.type + " " + e.reason; },
          [](const ev::Failed& e) { return "Failed " + e.code; },
          [&](const ev::Updated& e) { return "Updated " + phase(e.room); },
          [](const ev::ReadyChanged& e) { return "ReadyChanged " + e.player_id + (e.ready ? " ready" : " not ready"); },
          [](const ev::MatchFound&) { return std::string("MatchFound"); },
          [](const ev::PickAccepted& e) { return "PickAccepted " + e.player_id + " " + e.chart_key; },
          [](const ev::PicksFrozen& e) { return "PicksFrozen " + std::to_string(e.rounds.size()); },
          [](const ev::RoundBegun& e) { return "RoundBegun " + std::to_string(e.round_index); },
          [](const ev::RoundConfirmed& e) {
            return "Confirmed " + e.confirmation.player_id + " " + e.confirmation.status;
          },
          [](const ev::ForceAdvanced& e) { return "ForceAdvanced " + std::to_string(e.round_index); },
          [](const ev::RoundEnded& e) { return "RoundEnded " + std::to_string(e.round_index); },
          [](const ev::MatchEnded&) { return std::string("MatchEnded"); },
          [](const ev::ResultAnnounced&) { return std::string("ResultAnnounced"); },
          [](const ev::Closed& e) { return "Closed " + e.reason; },
          [](const ev::ConnectionsClosed&) { return std::string("ConnectionsClosed"); },
      },
      event);
}

using Lines = std::vector<std::string>;

// Keeps every event in order, so comparing with a Lines checks the sequence and also that nothing
// else was returned.
Lines describe(const RoomEvents& events) {
  Lines out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// The n-th event of this kind (0 the first), null when there are fewer.
template <class E>
const E* nth(const RoomEvents& events, std::size_t n = 0) {
  // n counts down on events of type E alone, so n = 1 skips the first match whatever lies between.
  // The pointer leads into the events passed in and is good only while they live; keep them in a
  // variable if it is used later.
  for (const auto& e : events)
    if (auto* x = std::get_if<E>(&e))
      if (n-- == 0) return x;
  return nullptr;
}

// Draws always take the first chart still open, so a draw's outcome is known.
class FirstOpen final : public Random {
 public:
  // Index 0 is below any bound, so a draw takes the first chart not yet picked, in the order
  // four_charts lists them.
  std::uint64_t below(std::uint64_t) override { return 0; }
};

// The charts differ only in title, and the search key equals the title, so key_of("one") names the
// first of them. Their order matters to the draw in the picking window case.
ChartCatalog four_charts() {
  json::array charts;
  for (const char* title : {"one", "two", "three", "four"})
    charts.push_back({{"play_style", "SP"}, {"difficulty", "ANOTHER"}, {"level", 12}, {"title", title},
                      {"title_qualifier", ""}, {"artist", "X"}, {"genre", nullptr}, {"title_search_key", title}});
  return ChartCatalog::from_json(json::object{{"charts", charts}});
}

// Also makes well-formed keys for charts that are not in the catalog, such as key_of("five") for
// CHART_NOT_FOUND.
std::string key_of(const std::string& title) { return "SP::ANOTHER::" + title; }

RoomSettings settings(const std::string& mode, int max_players = 4, std::optional<std::string> join_code = {}) {
  RoomSettings s;
  // Giving a join code is what makes the room private, so a test case has only the code to pass.
  s.visibility = join_code ? "PRIVATE" : "PUBLIC";
  s.mode = mode;
  s.win_metric = "SCORE";
  s.play_style = "SP";
  s.level_filter = "ANY";
  s.join_code = std::move(join_code);
  s.max_players = max_players;
  return s;
}

// A room machine on a clock that moves only when told to. Players are named by their id in
// upper case, so with ids h, a, b, c the slot order is host first, then a, b, c.
struct TestRoom {
  // This and the next three members are handed to room's constructor, so they must stay declared
  // before it: members are initialised in declaration order.
  Durations d;
  ManualClock clock{kStart};
  FirstOpen rng;
  ChartCatalog catalog = four_charts();
  RoomMachine room;
  std::map<std::string, std::string> tokens;  // from each member's Joined

  explicit TestRoom(RoomSettings s = settings("ARENA")) : room("room", std::move(s), {d, clock, rng, catalog}) {}

  // The room as it stands after the last command. To see it as it was at one event, use the room
  // that event carries.
  const RoomRecord& r() const { return room.record(); }

  // Comes back to a seat only if the caller puts the seat's member_token in extra; the tokens kept
  // here are not sent by themselves. A refused join leaves the stored token as it was.
  RoomEvents join(const std::string& id, const json::object& extra = {}) {
    std::string name;
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char.
    for (char c : id) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    json::object p{{"display_name", name}, {"source", "inf-notebook"}};
    // Applied after the defaults, so a test can replace the name or the source as well as add
    // fields.
    for (const auto& [k, v] : extra) p[k] = v;
    auto events = room.join(id, p);
    if (auto* joined = nth<ev::Joined>(events)) tokens[id] = joined->member_token;
    return events;
  }
  RoomEvents send(const std::string& id, std::string_view type, const json::object& payload = {}) {
    return room.handle(id, type, payload);
  }
  // Joins these players, the first as host, and readies the guests.
  void seat(const std::vector<std::string>& ids) {
    // The clock does not move between the joins, so the members share one joined_at. READY_SET
    // goes only to the guests, since the host counts as ready without it.
    for (const auto& id : ids) join(id);
    for (std::size_t i = 1; i < ids.size(); ++i) send(ids[i], "READY_SET", {{"ready", true}});
  }
  // Sent by whoever is host now. A second call with the same request_id after a successful start
  // is taken as a repeat, so a test of a new start must pass another id.
  RoomEvents start(const std::string& request_id = "start") {
    return send(r().host_id, "START_MATCH", {{"request_id", request_id}});
  }
  RoomEvents pick(const std::string& id, const std::string& title, std::string request_id = "") {
    // The same player picking the same title twice gets the same id, and so a repeat rather than a
    // new pick.
    if (request_id.empty()) request_id = "pick-" + id + "-" + title;
    return send(id, "PICK_SUBMIT", {{"request_id", request_id}, {"pick_chart_key", key_of(title)}});
  }
  // Seats the players, starts, and has each pick the chart of the same position.
  void play(const std::vector<std::string>& ids, const std::vector<std::string>& titles) {
    // Titles go by position in ids, not by slot. With h, b, a and one, two, three, the slots h, a,
    // b play one, three, two. The last pick freezes the picks, so this returns with round 0
    // current but its started_at still ahead.
    seat(ids);
    start();
    for (std::size_t i = 0; i < ids.size(); ++i) pick(ids[i], titles[i]);
  }
  RoomEvents submit(const std::string& id, std::int64_t metric, std::string request_id = "") {
    // Round and chart come from the current round, so the key sent always fits it. There must be a
    // current round when this is called.
    int round = r().current->index;
    const Chart& c = *r().frozen.at(round).chart;
    // The id holds round and player but not the metric, so h's second result in round 0 is "r0-h"
    // again and is answered as a repeat. Pass an id of its own to have it judged as a new request.
    if (request_id.empty()) request_id = "r" + std::to_string(round) + "-" + id;
    json::object key{{"play_style", c.play_style}, {"difficulty", c.difficulty}, {"title_search_key", c.title_search_key}};
    return send(id, "RESULT_SUBMIT",
                {{"request_id", request_id}, {"round_index", round}, {"observed_key", key}, {"metric_value", metric}});
  }
  // Setting the clock to started_at leaves the whole play_start time still to run, which the
  // force-advance and time-out tests count from.
  void to_round_start() { clock.set(r().current->started_at); }
  // Plays a match to its announced result: in every round each player submits, the later
  // joined the higher metric.
  void finish(const std::vector<std::string>& ids) {
    // Four titles for four charts, so at most four players.
    std::vector<std::string> titles{"one", "two", "three", "four"};
    play(ids, {titles.begin(), titles.begin() + static_cast<long>(ids.size())});
    // The last player's submit ends the round, so a whole pass of the inner loop stays within one
    // round. After the last round the state is Result and the loop stops.
    while (r().state == RoomState::Playing) {
      to_round_start();
      for (std::size_t i = 0; i < ids.size(); ++i) submit(ids[i], 100 * static_cast<std::int64_t>(i + 1));
    }
    // The match ends with its result not yet out, and RETURN_TO_LOBBY is refused until it is, so
    // this call completes the phase.
    room.announce_result();
  }
};

// A room closing: why, the room closed, then every connection closed.
Lines closed_lines(const std::string& reason) {
  return {"Closed " + reason, "Updated CLOSED", "ConnectionsClosed"};
}

}  // namespace

TEST(RoomMachine, JoiningAndComingBackWithTheSeatsToken) {
  TestRoom t;
  EXPECT_EQ(describe(t.join("h")), (Lines{"Joined h", "Updated LOBBY"}));
  EXPECT_EQ(t.r().host_id, "h");
  EXPECT_EQ(describe(t.join("b")), (Lines{"Joined b", "Updated LOBBY"}));
  ASSERT_EQ(t.tokens.at("b").size(), 64u);
  // The tokens differ although FirstOpen gives 0 for every draw, so they cannot rest on those
  // draws alone.
  EXPECT_NE(t.tokens.at("h"), t.tokens.at("b"));
  auto events = t.join("a");
  EXPECT_EQ(nth<ev::Joined>(events)->room->members.size(), 3u);  // the room shown includes the joiner
  EXPECT_TRUE(t.r().member("a")->connected);

  // Moves time on, so that the later check of joined_at tells the first join, at kStart, from the
  // return a second later.
  t.clock.advance(1'000);
  EXPECT_EQ(describe(t.room.disconnected("b")), (Lines{"Updated LOBBY"}));
  EXPECT_FALSE(t.r().member("b")->connected);
  EXPECT_EQ(t.r().member("b")->rejoin_until, kStart + 1'000 + t.d.rejoin);

  const std::string token = t.tokens.at("b");
  events = t.join("b", {{"member_token", token}, {"display_name", "B2"}});
  EXPECT_EQ(describe(events), (Lines{"Joined b", "Updated LOBBY"}));
  EXPECT_EQ(nth<ev::Joined>(events)->member_token, token);  // the seat keeps its token
  const MemberState& b = *t.r().member("b");
  EXPECT_TRUE(b.connected);
  EXPECT_EQ(b.display_name, "B2");
  EXPECT_EQ(b.rejoin_until, std::nullopt);
  // Coming back does not count as a new join: the member keeps its original joined_at, while its
  // name is taken from the new request.
  EXPECT_EQ(b.joined_at, kStart);
  EXPECT_EQ(t.r().members.size(), 3u);
}

TEST(RoomMachine, JoinRefusals) {
  struct Case {
    std::string name;
    RoomSettings settings;
    std::function<void(TestRoom&)> before;
    std::string player;
    // A function, not a value, because the tokens it may need exist only once before has seated
    // the players.
    std::function<json::object(TestRoom&)> extra;
    std::string refusal;  // empty: accepted
  };
  auto nothing = [](TestRoom&) {};
  auto plain = [](TestRoom&) { return json::object{}; };
  const std::vector<Case> cases{
      {"a name outside the DJ NAME rule", settings("ARENA"), nothing, "x",
       [](TestRoom&) { return json::object{{"display_name", "SEVENCH"}}; }, "INVALID_DISPLAY_NAME"},
      {"an unknown source", settings("ARENA"), nothing, "x",
       [](TestRoom&) { return json::object{{"source", "other"}}; }, "INVALID_SOURCE"},
      {"a private room without its code", settings("ARENA", 4, "ABCDEFGH"), nothing, "x", plain, "JOIN_CODE_INVALID"},
      {"a private room with its code, spaces around it", settings("ARENA", 4, "ABCDEFGH"), nothing, "x",
       [](TestRoom&) { return json::object{{"join_code", " ABCDEFGH "}}; }, ""},
      {"a full room", settings("ARENA", 2), [](TestRoom& t) { t.seat({"h", "b"}); }, "x", plain, "ROOM_FULL"},
      {"a match under way", settings("ARENA"),
       [](TestRoom& t) {
         // The start moves the room to PICKING, which is enough to shut out a newcomer, though two
         // of the four seats are free.
         t.seat({"h", "b"});
         t.start();
       },
       "x", plain, "INVALID_STATE"},
      {"a seat without its token", settings("ARENA"), [](TestRoom& t) { t.seat({"h", "b"}); }, "h", plain,
       "MEMBER_TOKEN_MISMATCH"},
      {"a seat with another seat's token", settings("ARENA"), [](TestRoom& t) { t.seat({"h", "b"}); }, "h",
       [](TestRoom& t) { return json::object{{"member_token", t.tokens.at("b")}}; }, "MEMBER_TOKEN_MISMATCH"},
      {"a seat with its token cut short", settings("ARENA"), [](TestRoom& t) { t.seat({"h", "b"}); }, "h",
       [](TestRoom& t) { return json::object{{"member_token", t.tokens.at("h").substr(0, 63)}}; },
       "MEMBER_TOKEN_MISMATCH"},
      {"a member who left the match", settings("ARENA"),
       [](TestRoom& t) {
         // a leaves a running match. Its token is the right one, so the refusal comes from having
         // left and not from the token.
         t.play({"h", "b", "a"}, {"one", "two", "three"});
         t.send("a", "ROOM_LEAVE");
       },
       "a", [](TestRoom& t) { return json::object{{"member_token", t.tokens.at("a")}}; }, "INVALID_STATE"},
      {"a closed room", settings("ARENA"),
       [](TestRoom& t) {
         t.seat({"h"});
         t.room.close("FORCE_CLOSED");
       },
       "x", plain, "ROOM_CLOSED"},
  };
  for (const auto& c : cases) {
    TestRoom t(c.settings);
    c.before(t);
    // Counted after before has run, so a refused join can be shown to add nobody.
    const std::size_t members = t.r().members.size();
    auto events = t.join(c.player, c.extra(t));
    if (c.refusal.empty()) {
      EXPECT_EQ(describe(events), (Lines{"Joined " + c.player, "Updated LOBBY"})) << c.name;
    } else {
      // A refusal is the one event returned: with no Updated after it, the other members are told
      // nothing.
      EXPECT_EQ(describe(events), Lines{"JoinRefused " + c.refusal}) << c.name;
      EXPECT_EQ(t.r().members.size(), members) << c.name;
    }
  }
}

TEST(RoomMachine, LeavingAndLosingTheConnectionInEachPhase) {
  struct Case {
    std::string name;
    std::function<void(TestRoom&)> before;
    std::string who;
    bool lost_connection;  // else ROOM_LEAVE
    Lines events;
    std::function<void(const RoomRecord&)> check;
  };
  // b joins before a, though a comes first by name and both have the same joined_at. That b takes
  // the seat when the host goes shows that join order decides.
  auto arena_of_three = [](TestRoom& t) { t.seat({"h", "b", "a"}); };
  // The metrics are 100, 200 and 300 for h, b and a in each round, and the result is already
  // announced.
  auto result_of_three = [](TestRoom& t) { t.finish({"h", "b", "a"}); };
  // A member is in the current round's confirmations only while it is listed.
  auto confirmed_are_members = [](const RoomRecord& r) {
    ASSERT_TRUE(r.current);
    for (const auto& c : r.current->confirmed) EXPECT_TRUE(r.member(c.player_id)) << c.player_id;
  };
  const std::vector<Case> cases{
      {"a guest leaves the lobby", arena_of_three, "b", false, {"Released b", "Updated LOBBY"},
       [](const RoomRecord& r) {
         // In the lobby there are no results to keep a member for, so it is removed outright,
         // unlike in the round and result cases below.
         EXPECT_EQ(r.member("b"), nullptr);
         EXPECT_EQ(r.host_id, "h");
       }},
      {"the host leaves the lobby: the earliest joined takes the seat", arena_of_three, "h", false,
       {"Released h", "Updated LOBBY"}, [](const RoomRecord& r) { EXPECT_EQ(r.host_id, "b"); }},
      {"the last member leaves", [](TestRoom& t) { t.seat({"h"}); }, "h", false,
       {"Released h", "Closed ROOM_EMPTY", "Updated CLOSED", "ConnectionsClosed"},
       [](const RoomRecord& r) { EXPECT_TRUE(r.members.empty()); }},
      {"a guest's connection drops in the lobby: shown not ready, seat kept", arena_of_three, "b", true,
       {"Updated LOBBY"},
       [](const RoomRecord& r) {
         EXPECT_FALSE(r.member("b")->ready);
         EXPECT_FALSE(r.member("b")->connected);
         EXPECT_EQ(r.host_id, "h");
       }},
      {"the host leaves while picking", [](TestRoom& t) {
         // The host going during picking closes the room at once. There is no Released line, and
         // both members stay in the record.
         t.seat({"h", "b"});
         t.start();
       },
       "h", false, closed_lines("HOST_ABORTED"), [](const RoomRecord& r) { EXPECT_EQ(r.members.size(), 2u); }},
      {"a guest leaves a pick of two", [](TestRoom& t) {
         // Here the guest is released and removed first, and the room then closes because one
         // player is left, so the record holds the host alone.
         t.seat({"h", "b"});
         t.start();
       },
       "b", false, {"Released b", "Closed PICKING_ABORTED", "Updated CLOSED", "ConnectionsClosed"},
       [](const RoomRecord& r) { EXPECT_EQ(r.members.size(), 1u); }},
      {"a guest leaves picking and the picks left are complete",
       [](TestRoom& t) {
         // h and b have picked, so a's was the only pick awaited. Once a is gone the same call
         // freezes two rounds, not three; the "Updated PICKING" before that shows the room without
         // a.
         t.seat({"h", "b", "a"});
         t.start();
         t.pick("h", "one");
         t.pick("b", "two");
       },
       "a", false, {"Released a", "Updated PICKING", "PicksFrozen 2", "RoundBegun 0", "Updated PLAYING"},
       [](const RoomRecord& r) { EXPECT_EQ(r.member("a"), nullptr); }},
      {"a guest leaves a round the others have finished",
       [](TestRoom& t) {
         // b is the last one awaited in round 0. Leaving confirms it as TIMEOUT, which completes
         // the round and begins the next in the same call.
         t.play({"h", "b", "a"}, {"one", "two", "three"});
         t.to_round_start();
         t.submit("h", 900);
         t.submit("a", 800);
       },
       "b", false,
       {"Released b", "Updated PLAYING", "Confirmed b TIMEOUT", "RoundEnded 0", "RoundBegun 1", "Updated PLAYING"},
       [](const RoomRecord& r) {
         EXPECT_TRUE(r.member("b")->left);  // kept for the results
         EXPECT_EQ(r.member("b")->rejoin_until, std::nullopt);
       }},
      {"a guest leaves the result: kept, as one that left, until the lobby", result_of_three, "b", false,
       {"Released b", "Updated RESULT"},
       [&](const RoomRecord& r) {
         ASSERT_TRUE(r.member("b"));
         EXPECT_TRUE(r.member("b")->left);
         // Kept in the list but no longer connected, so the room's confirmations still name a
         // listed member while the seat is plainly empty.
         EXPECT_FALSE(r.member("b")->connected);
         EXPECT_TRUE(r.member("b")->left_at);
         EXPECT_EQ(r.host_id, "h");
         confirmed_are_members(r);
       }},
      {"the host leaves the result: kept, and the earliest joined still in takes the seat", result_of_three, "h",
       false, {"Released h", "Updated RESULT"},
       [&](const RoomRecord& r) {
         EXPECT_EQ(r.host_id, "b");
         EXPECT_TRUE(r.member("h")->left);
         confirmed_are_members(r);
       }},
      {"the last member still in leaves the result",
       [](TestRoom& t) {
         // b has left but is still listed, and so is h afterwards. The room closes as ROOM_EMPTY
         // all the same, because members who have left do not count as being in it.
         t.finish({"h", "b"});
         t.send("b", "ROOM_LEAVE");
       },
       "h", false, {"Released h", "Closed ROOM_EMPTY", "Updated CLOSED", "ConnectionsClosed"}, confirmed_are_members},
      {"a guest's connection drops during a round: a time to come back", [](TestRoom& t) {
         t.play({"h", "b"}, {"one", "two"});
       },
       "b", true, {"Updated PLAYING"},
       [](const RoomRecord& r) {
         // Losing the connection is not leaving: the round goes on awaiting b, and rejoin_until
         // says how long.
         EXPECT_FALSE(r.member("b")->left);
         EXPECT_TRUE(r.member("b")->rejoin_until);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new room for each case, since most of them leave it closed or in another phase.
    TestRoom t;
    c.before(t);
    auto events = c.lost_connection ? t.room.disconnected(c.who) : t.send(c.who, "ROOM_LEAVE");
    EXPECT_EQ(describe(events), c.events);
    c.check(t.r());
  }
}

// Joins the players one by one instead of with seat, which would have readied the guest already.
TEST(RoomMachine, ReadyRules) {
  TestRoom t;
  t.join("h");
  t.join("b");
  EXPECT_EQ(describe(t.send("b", "READY_SET", {{"ready", true}})), (Lines{"ReadyChanged b ready", "Updated LOBBY"}));
  // Nothing changed: the change is told again, the room is not.
  EXPECT_EQ(describe(t.send("b", "READY_SET", {{"ready", true}})), (Lines{"ReadyChanged b ready"}));
  EXPECT_EQ(describe(t.send("b", "READY_SET", {{"ready", false}})), (Lines{"ReadyChanged b not ready", "Updated LOBBY"}));
  // The host is always ready.
  EXPECT_EQ(describe(t.send("h", "READY_SET", {{"ready", false}})).front(), "ReadyChanged h ready");
  // The host's request to be not ready is answered with ready, and its state does not change.
  EXPECT_TRUE(t.r().member("h")->ready);
  // A string is not read as a boolean; the payload is refused and b's state stays as it was, so
  // the next READY_SET changes it to ready.
  EXPECT_EQ(describe(t.send("b", "READY_SET", {{"ready", "yes"}})), (Lines{"Failed INVALID_PAYLOAD"}));
  t.send("b", "READY_SET", {{"ready", true}});
  t.start();
  EXPECT_EQ(describe(t.send("b", "READY_SET", {{"ready", true}})), (Lines{"Failed INVALID_STATE"}));
}

TEST(RoomMachine, StartRefusalsAndARepeatedStart) {
  TestRoom t;
  t.join("h");
  // The number of players is checked before their readiness, so a lone host gets this reason, and
  // the one about readiness only once b has joined.
  EXPECT_EQ(describe(t.start("s1")), (Lines{"START_MATCH_REJECTED START_REQUIRES_MIN_PLAYERS"}));
  t.join("b");
  EXPECT_EQ(describe(t.start("s1")), (Lines{"START_MATCH_REJECTED NOT_ALL_PLAYERS_READY"}));
  EXPECT_EQ(describe(t.send("b", "START_MATCH", {{"request_id", "s1"}})), (Lines{"Failed NOT_HOST"}));
  t.send("b", "READY_SET", {{"ready", true}});

  // A refused request is not remembered: the same id is tried again, and now it starts.
  t.clock.advance(2'000);
  auto events = t.start("s1");
  EXPECT_EQ(describe(events), (Lines{"MatchFound", "Updated PICKING"}));
  EXPECT_EQ(nth<ev::MatchFound>(events)->at, kStart + 2'000);
  // The number behind the room's id is still 1: the refused starts before it have not used any up.
  EXPECT_EQ(nth<ev::MatchFound>(events)->event_id, "room:1");
  EXPECT_EQ(t.r().picking_deadline, kStart + 2'000 + t.d.picking);

  // The same request again is answered with the room as it stands and changes nothing.
  t.clock.advance(1'000);
  EXPECT_EQ(describe(t.start("s1")), (Lines{"StateShown PICKING"}));
  // The clock has moved a second since the start, so an unchanged deadline shows that the repeat
  // did not start the window again.
  EXPECT_EQ(t.r().picking_deadline, kStart + 2'000 + t.d.picking);
  // A new id is judged as a new request, and by now the room is PICKING, so it is refused where
  // the repeat was not.
  EXPECT_EQ(describe(t.start("s2")), (Lines{"START_MATCH_REJECTED INVALID_STATE"}));
}

// A member's last 32 accepted ids are remembered: after p0 to p32, p0 is gone and p1 is the oldest
// left. The host can go on changing its pick because a has not picked, which keeps the picks from
// being frozen.
TEST(RoomMachine, RequestIdsAreRememberedPerMemberUpToThirtyTwo) {
  TestRoom t;
  t.seat({"h", "b", "a"});
  t.start();
  // 33 accepted picks of the host, between two charts.
  for (int i = 0; i <= 32; ++i) t.pick("h", i % 2 ? "two" : "one", "p" + std::to_string(i));
  EXPECT_EQ(describe(t.pick("h", "two", "p1")), (Lines{"StateShown PICKING"}));
  // p32 was an even turn and picked "one", while p1 asks for "two", so a repeat that was carried
  // out would show here.
  EXPECT_EQ(t.r().picks.at(0).chart_key, key_of("one"));  // the repeat changed nothing
  // The oldest id has been let go: the pick is taken again.
  EXPECT_EQ(describe(t.pick("h", "one", "p0")), (Lines{"PickAccepted h " + key_of("one"), "Updated PICKING"}));
  // Each member has its own ids.
  EXPECT_EQ(describe(t.pick("b", "three", "p5")), (Lines{"PickAccepted b " + key_of("three"), "Updated PICKING"}));
}

TEST(RoomMachine, PicksAreRefusedOrTakenThenFrozenAndTheFirstRoundBegins) {
  TestRoom t;
  t.seat({"h", "b", "a"});
  EXPECT_EQ(describe(t.pick("h", "one")), (Lines{"PICK_REJECTED INVALID_STATE"}));
  t.start();
  // Puts three seconds between the start and the picks, so the started_at checked below can be
  // seen to count from the last pick and not from the start.
  t.clock.advance(3'000);
  EXPECT_EQ(describe(t.pick("h", "two")), (Lines{"PickAccepted h " + key_of("two"), "Updated PICKING"}));
  // Each refusal leaves b without a pick, so the phase stays open and b's valid pick later is the
  // one that completes it. "two" is a duplicate because h holds it.
  const std::vector<std::pair<json::object, std::string>> refused{
      {{{"pick_chart_key", key_of("two")}}, "DUPLICATE_PICK"},
      {{{"pick_chart_key", key_of("five")}}, "CHART_NOT_FOUND"},
      {{{"pick_chart_key", "SP-ANOTHER-one"}}, "INVALID_CHART_KEY"},
      {{{"pick_chart_key", 7}}, "INVALID_CHART_KEY"},
  };
  for (const auto& [payload, reason] : refused)
    EXPECT_EQ(describe(t.send("b", "PICK_SUBMIT", payload)), (Lines{"PICK_REJECTED " + reason})) << reason;
  EXPECT_EQ(describe(t.pick("a", "one")), (Lines{"PickAccepted a " + key_of("one"), "Updated PICKING"}));

  // The third of three picks: the same call takes it, freezes the picks and begins round 0, and
  // the room is shown once, after all of that.
  auto events = t.pick("b", "three");
  EXPECT_EQ(describe(events), (Lines{"PickAccepted b " + key_of("three"), "PicksFrozen 3", "RoundBegun 0",
                                     "Updated PLAYING"}));
  // Rounds in slot order: the host, then a, then b.
  const auto& frozen = nth<ev::PicksFrozen>(events)->rounds;
  ASSERT_EQ(frozen.size(), 3u);
  // b joined before a, yet a's chart comes second, so the slots behind the host follow the names
  // and not the order of joining.
  EXPECT_EQ(frozen[0].chart->chart_key, key_of("two"));
  EXPECT_EQ(frozen[1].chart->chart_key, key_of("one"));
  EXPECT_EQ(frozen[2].chart->chart_key, key_of("three"));
  EXPECT_EQ(nth<ev::RoundBegun>(events)->started_at, kStart + 3'000 + t.d.first_round_lead);
  const RoomRecord& shown = *nth<ev::Updated>(events)->room;
  ASSERT_TRUE(shown.current);
  EXPECT_EQ(shown.current->index, 0);
  EXPECT_EQ(shown.frozen[0].started_at, kStart + 3'000 + t.d.first_round_lead);
}

TEST(RoomMachine, ResultsEndTheRoundsThenTheMatchWhichWaitsToBeAnnounced) {
  TestRoom t;
  t.play({"h", "b"}, {"one", "two"});
  t.to_round_start();
  EXPECT_EQ(describe(t.submit("h", 900)), (Lines{"Confirmed h PLAYED", "Updated PLAYING"}));
  // A new id does not let a player replace its result: the first one confirmed stands, here 900.
  EXPECT_EQ(describe(t.submit("h", 950, "again")), (Lines{"Failed ROUND_ALREADY_CONFIRMED"}));
  EXPECT_EQ(describe(t.submit("h", 950)), (Lines{"StateShown PLAYING"}));  // the same request id

  // Lets time pass within round 0, so that the start of round 1 can be seen to count from the
  // moment round 0 ended, not from its start.
  t.clock.advance(10'000);
  auto events = t.submit("b", 800);
  EXPECT_EQ(describe(events), (Lines{"Confirmed b PLAYED", "Updated PLAYING", "RoundEnded 0", "RoundBegun 1",
                                     "Updated PLAYING"}));
  // Each room shown is the room as it stood then: the full round 0, then round 1 begun.
  const RoomRecord& before = *nth<ev::Updated>(events, 0)->room;
  // Both rooms come from one call, and the live record has moved on to round 1 by now. Each event
  // must therefore hold the room as it was, or this index would read 1.
  EXPECT_EQ(before.current->index, 0);
  EXPECT_EQ(before.current->confirmed.size(), 2u);
  EXPECT_TRUE(before.ended.empty());
  const RoomRecord& after = *nth<ev::Updated>(events, 1)->room;
  EXPECT_EQ(after.current->index, 1);
  EXPECT_TRUE(after.current->confirmed.empty());
  EXPECT_EQ(after.ended.size(), 1u);
  EXPECT_EQ(nth<ev::RoundBegun>(events)->started_at, t.clock.now_ms() + t.d.result_phase);

  t.to_round_start();
  EXPECT_EQ(describe(t.send("h", "RETURN_TO_LOBBY")), (Lines{"Failed INVALID_STATE"}));
  // A result sent for round 0 while round 1 is current. Being refused, it confirms nothing, so h
  // can still submit its 700 below.
  EXPECT_EQ(describe(t.send("h", "RESULT_SUBMIT", {{"round_index", 0}, {"metric_value", 1}})),
            (Lines{"Failed RESULT_KEY_MISMATCH"}));
  t.submit("h", 700);
  // b takes this round, 990 to 700, as h took round 0, 900 to 800. That is why the points are
  // level and the totals decide.
  events = t.submit("b", 990);
  // No Updated follows MatchEnded: the state is already Result, but the room is shown in it only
  // when the result is announced.
  EXPECT_EQ(describe(events), (Lines{"Confirmed b PLAYED", "Updated PLAYING", "RoundEnded 1", "MatchEnded"}));
  const auto& ended = *nth<ev::MatchEnded>(events);
  EXPECT_EQ(ended.room->ended.size(), 2u);
  // Three points each; b's EX total of 1790 beats 1600.
  EXPECT_EQ(ended.outcome->winners, std::vector<std::string>{"b"});
  EXPECT_EQ(ended.outcome->totals.at("h").points, 3);
  EXPECT_EQ(t.r().state, RoomState::Result);
  EXPECT_FALSE(t.r().result_ready);

  // Back to the lobby only once the result is out.
  EXPECT_EQ(describe(t.send("h", "RETURN_TO_LOBBY")), (Lines{"Failed INVALID_STATE"}));
  EXPECT_EQ(describe(t.room.announce_result()), (Lines{"ResultAnnounced", "Updated RESULT"}));
  EXPECT_TRUE(t.r().result_ready);
  // Announcing works once; a second call returns no events, so the members cannot be told twice.
  EXPECT_TRUE(t.room.announce_result().empty());
  EXPECT_EQ(describe(t.send("b", "RETURN_TO_LOBBY")), (Lines{"Failed NOT_HOST"}));
  EXPECT_EQ(describe(t.send("h", "RETURN_TO_LOBBY", {{"request_id", "back"}})), (Lines{"Updated LOBBY"}));
  // The new lobby starts without the old picks, and the guest has to ready again before another
  // match.
  EXPECT_TRUE(t.r().picks.empty());
  EXPECT_FALSE(t.r().member("b")->ready);
  // A room closed while its result waits (a rated match's commit) announces nothing.
  TestRoom closed;
  // Played by hand, because finish would announce the result, and the room has to close before
  // that.
  closed.play({"h", "b"}, {"one", "two"});
  for (int round = 0; round < 2; ++round) {
    closed.to_round_start();
    closed.submit("h", 100);
    closed.submit("b", 200);
  }
  ASSERT_EQ(closed.r().state, RoomState::Result);
  closed.room.close("FORCE_CLOSED");
  EXPECT_TRUE(closed.room.announce_result().empty());
  EXPECT_FALSE(closed.r().result_ready);
}

TEST(RoomMachine, SkipsAndForceAdvance) {
  TestRoom t;
  t.play({"h", "b", "a"}, {"one", "two", "three"});  // slots h, a, b
  t.to_round_start();
  // The clock is at started_at, and the host may force the round on only after play_start has
  // passed.
  EXPECT_EQ(describe(t.send("h", "FORCE_ADVANCE")), (Lines{"Failed INVALID_STATE"}));
  EXPECT_EQ(describe(t.send("a", "SKIP_HOST_ASSIGN",
                            {{"round_index", 0}, {"reason", "TECH"}, {"target_player_id", "b"}})),
            (Lines{"Failed NOT_HOST"}));
  EXPECT_EQ(describe(t.send("h", "SKIP_HOST_ASSIGN",
                            {{"round_index", 0}, {"reason", "TECH"}, {"target_player_id", "b"}})),
            (Lines{"Confirmed b SKIPPED", "Updated PLAYING"}));
  // b is already confirmed by the host's skip, so its own skip comes too late. The host trying the
  // same again gets a reason of its own, HOST_SKIP_LOCKED.
  EXPECT_EQ(describe(t.send("b", "SKIP_SELF", {{"round_index", 0}, {"reason", "OTHER"}})),
            (Lines{"Failed ROUND_ALREADY_CONFIRMED"}));
  EXPECT_EQ(describe(t.send("h", "SKIP_HOST_ASSIGN",
                            {{"round_index", 0}, {"reason", "TECH"}, {"target_player_id", "b"}})),
            (Lines{"Failed HOST_SKIP_LOCKED"}));

  // One millisecond short of started_at plus play_start is still refused; the next advance reaches
  // it exactly, and the same request is taken.
  t.clock.advance(t.d.play_start - 1);
  EXPECT_EQ(describe(t.send("h", "FORCE_ADVANCE")), (Lines{"Failed INVALID_STATE"}));
  t.clock.advance(1);
  auto events = t.send("h", "FORCE_ADVANCE", {{"request_id", "force"}});
  // b was skipped and keeps that status; only h and a, still unconfirmed, are timed out, in slot
  // order. The time-outs come before the end of the round, so its results are complete.
  EXPECT_EQ(describe(events), (Lines{"Confirmed h TIMEOUT", "Confirmed a TIMEOUT", "ForceAdvanced 0", "RoundEnded 0",
                                     "RoundBegun 1", "Updated PLAYING"}));
  EXPECT_EQ(nth<ev::ForceAdvanced>(events)->timed_out, (std::vector<std::string>{"h", "a"}));
}

TEST(RoomMachine, TickAppliesDeadlinesAndRejoinExpiryAtTheirMillisecond) {
  struct Case {
    std::string name;
    std::function<void(TestRoom&)> before;
    // Worked out after before has run, since the deadline is read from the room in the state that
    // before left it.
    std::function<Millis(const TestRoom&)> due;
    Lines events;
    std::function<void(const RoomRecord&)> check;
  };
  auto nothing = [](const RoomRecord&) {};
  auto playing = [](TestRoom& t) {
    t.play({"h", "b", "a"}, {"one", "two", "three"});
    t.to_round_start();
  };
  const std::vector<Case> cases{
      {"the lobby's ready check", [](TestRoom& t) { t.seat({"h", "b"}); },
       [](const TestRoom& t) { return *t.r().ready_check_deadline; },
       {"Closed READY_CHECK_TTL_EXPIRED", "Updated CLOSED", "ConnectionsClosed"},
       [](const RoomRecord& r) {
         // Closing keeps the members in the record but marks them as not connected.
         EXPECT_EQ(r.close_reason, "READY_CHECK_TTL_EXPIRED");
         EXPECT_FALSE(r.member("h")->connected);
       }},
      {"a room deadline comes before a time to come back ending at the same millisecond",
       [](TestRoom& t) {
         // Drops b exactly d.rejoin before the ready check ends, so both run out together. If b's
         // time were handled first, b would be removed and an "Updated LOBBY" would come before
         // the closing.
         t.seat({"h", "b"});
         t.clock.set(*t.r().ready_check_deadline - t.d.rejoin);
         t.room.disconnected("b");
       },
       [](const TestRoom& t) { return *t.r().ready_check_deadline; },
       {"Closed READY_CHECK_TTL_EXPIRED", "Updated CLOSED", "ConnectionsClosed"},
       [](const RoomRecord& r) { EXPECT_TRUE(r.member("b")); }},
      {"the picking window draws the missing picks",
       [](TestRoom& t) {
         // b has picked "one", so the first chart still open for the host's draw is "two". The
         // host's round comes first even though its pick came last.
         t.seat({"h", "b"});
         t.start();
         t.pick("b", "one");
       },
       [](const TestRoom& t) { return *t.r().picking_deadline; }, {"PicksFrozen 2", "RoundBegun 0", "Updated PLAYING"},
       [](const RoomRecord& r) {
         EXPECT_EQ(r.frozen.at(0).chart->chart_key, key_of("two"));  // the host's, drawn
         EXPECT_EQ(r.frozen.at(1).chart->chart_key, key_of("one"));
       }},
      {"a round's IN PLAY window times out the unconfirmed",
       [&](TestRoom& t) {
         // a has confirmed, so the window times out h and b alone. The round ends in the same
         // tick, without waiting for the host to force it.
         playing(t);
         t.submit("a", 500);
       },
       [](const TestRoom& t) { return t.r().current->started_at + t.d.play_start + t.d.soft_ttl; },
       {"Confirmed h TIMEOUT", "Confirmed b TIMEOUT", "RoundEnded 0", "RoundBegun 1", "Updated PLAYING"}, nothing},
      {"a guest away from the lobby loses the seat",
       [](TestRoom& t) {
         t.seat({"h", "b", "a"});
         t.room.disconnected("b");
       },
       [](const TestRoom& t) { return *t.r().member("b")->rejoin_until; }, {"Updated LOBBY"},
       [](const RoomRecord& r) {
         EXPECT_EQ(r.member("b"), nullptr);
         EXPECT_EQ(r.members.size(), 2u);
       }},
      {"the host away from the lobby closes the room",
       [](TestRoom& t) {
         // Not the same as the host leaving by ROOM_LEAVE, which passes the seat to a guest in the
         // lobby: here the room closes, although b is still in it.
         t.seat({"h", "b"});
         t.room.disconnected("h");
       },
       [](const TestRoom& t) { return *t.r().member("h")->rejoin_until; },
       {"Closed HOST_DISCONNECTED", "Updated CLOSED", "ConnectionsClosed"}, nothing},
      {"a guest away while the others finish the round ends it",
       [&](TestRoom& t) {
         // With b away and the others done, the round still waits, since b may come back and
         // submit. When that time runs out, b is marked as left and confirmed as TIMEOUT, and the
         // round ends in the same tick.
         playing(t);
         t.room.disconnected("b");
         t.submit("h", 900);
         t.submit("a", 800);
       },
       [](const TestRoom& t) { return *t.r().member("b")->rejoin_until; },
       {"Updated PLAYING", "Confirmed b TIMEOUT", "RoundEnded 0", "RoundBegun 1", "Updated PLAYING"},
       [](const RoomRecord& r) { EXPECT_TRUE(r.member("b")->left); }},
      {"a guest away while picking: the picks left are complete",
       [](TestRoom& t) {
         // The two picks alone do not freeze anything while a may still return. When a's time is
         // up it is removed, and the picks left are complete.
         t.seat({"h", "b", "a"});
         t.start();
         t.room.disconnected("a");
         t.pick("h", "one");
         t.pick("b", "two");
       },
       [](const TestRoom& t) { return *t.r().member("a")->rejoin_until; },
       {"Updated PICKING", "PicksFrozen 2", "RoundBegun 0", "Updated PLAYING"},
       [](const RoomRecord& r) { EXPECT_EQ(r.member("a"), nullptr); }},
      {"the host away from the result: the seat passes on",
       [](TestRoom& t) {
         t.d.rejoin = 30'000;  // within the result phase
         t.play({"h", "b"}, {"one", "two"});
         for (int round = 0; round < 2; ++round) {
           t.to_round_start();
           t.submit("h", 100);
           t.submit("b", 200);
         }
         t.room.announce_result();
         t.room.disconnected("h");
       },
       [](const TestRoom& t) { return *t.r().member("h")->rejoin_until; }, {"Updated RESULT"},
       [](const RoomRecord& r) {
         // In RESULT a host who does not come back passes the seat on, where in the lobby the same
         // expiry closes the room.
         EXPECT_EQ(r.host_id, "b");
         EXPECT_TRUE(r.member("h")->left);  // with its results, until the lobby
         EXPECT_EQ(r.member("h")->rejoin_until, std::nullopt);
       }},
      {"the last member away from the result: the room is empty",
       [](TestRoom& t) {
         t.d.rejoin = 30'000;
         t.play({"h", "b"}, {"one", "two"});
         for (int round = 0; round < 2; ++round) {
           t.to_round_start();
           t.submit("h", 100);
           t.submit("b", 200);
         }
         t.room.announce_result();
         // b has left already, so h is the last one in, and when its time to come back ends the
         // room counts as empty.
         t.send("b", "ROOM_LEAVE");
         t.room.disconnected("h");
       },
       [](const TestRoom& t) { return *t.r().member("h")->rejoin_until; }, closed_lines("ROOM_EMPTY"), nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRoom t;
    c.before(t);
    const Millis due = c.due(t);
    // Tests both sides of the deadline: a millisecond early nothing happens, and at the deadline
    // itself the change is made. A third tick at the same time must return nothing.
    t.clock.set(due - 1);
    EXPECT_EQ(describe(t.room.tick()), Lines{});
    t.clock.set(due);
    EXPECT_EQ(describe(t.room.tick()), c.events);
    c.check(t.r());
    EXPECT_EQ(describe(t.room.tick()), Lines{});  // applied once
  }
}

TEST(RoomMachine, AMemberBackInAMatchIsSentWhatItMissed) {
  TestRoom t;
  t.play({"h", "b", "a"}, {"one", "two", "three"});  // slots h, a, b
  std::vector<std::string> live;  // PLAYER_ROUND_CONFIRMED payloads as the members had them
  // Collects the confirmations in the order they were first sent, as payload text, so that a
  // replay can be compared with them exactly.
  auto keep = [&](const RoomEvents& events) {
    for (const auto& e : events)
      if (auto* c = std::get_if<ev::RoundConfirmed>(&e)) live.push_back(confirmation_payload(c->confirmation));
  };
  t.to_round_start();
  keep(t.submit("h", 900));
  keep(t.send("a", "SKIP_SELF", {{"request_id", "s"}, {"round_index", 0}, {"reason", "OTHER"}}));
  // From started_at this lands exactly on the end of the round's window, so the tick times out b,
  // the only one unconfirmed.
  t.clock.advance(t.d.play_start + t.d.soft_ttl);
  keep(t.room.tick());  // b timed out: round 0 ends
  keep(t.submit("a", 700));
  // h, a and b of round 0 and a of round 1: one round that is over and one under way, which the
  // return below has to tell apart.
  ASSERT_EQ(live.size(), 4u);

  // Joins the confirmations of all replayed rounds into one list, in order, to set against live.
  auto replayed = [](const RoomEvents& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto* x = std::get_if<ev::RoundReplayed>(&e))
        for (const auto& c : x->confirmed) out.push_back(confirmation_payload(c));
    return out;
  };
  t.room.disconnected("b");
  auto events = t.join("b", {{"member_token", t.tokens.at("b")}});
  // What b missed comes between its Joined and the Updated: first the finished round, then the
  // current one with a's result alone and no "ended".
  EXPECT_EQ(describe(events), (Lines{"Joined b", "Replayed 0 h a b ended", "Replayed 1 a", "Updated PLAYING"}));
  EXPECT_EQ(replayed(events), live);  // byte for byte as sent live

  // The rest of the match; a member back in RESULT gets every round, then the result once
  // it is announced.
  keep(t.submit("h", 800));
  keep(t.submit("b", 600));
  // Three players make three rounds, so round 2 is the only one left to play here.
  while (t.r().state == RoomState::Playing) {
    t.to_round_start();
    for (const char* id : {"h", "a", "b"}) keep(t.submit(id, 500));
  }
  t.room.disconnected("a");
  events = t.join("a", {{"member_token", t.tokens.at("a")}});
  // Round 1 reads a h b, the order in which its results came in, not the slot order h a b. No
  // ResultReplayed yet, because the result has not been announced.
  EXPECT_EQ(describe(events),
            (Lines{"Joined a", "Replayed 0 h a b ended", "Replayed 1 a h b ended", "Replayed 2 h a b ended",
                   "Updated RESULT"}));
  EXPECT_EQ(replayed(events), live);
  t.room.announce_result();
  t.room.disconnected("a");
  events = t.join("a", {{"member_token", t.tokens.at("a")}});
  EXPECT_EQ(describe(events), (Lines{"Joined a", "Replayed 0 h a b ended", "Replayed 1 a h b ended",
                                     "Replayed 2 h a b ended", "ResultReplayed a", "Updated RESULT"}));

  // A fresh lobby holds nothing to catch up on.
  t.send("h", "RETURN_TO_LOBBY", {{"request_id", "back"}});
  // a kept its seat through the return to the lobby, so its token from the first join still works,
  // while the rounds and the result are gone.
  t.room.disconnected("a");
  EXPECT_EQ(describe(t.join("a", {{"member_token", t.tokens.at("a")}})), (Lines{"Joined a", "Updated LOBBY"}));
}

TEST(RoomMachine, ResultsAndSkipsAreTakenFromTheMomentTheRoundIsCurrent) {
  // Before round_started_at: the first round's lead, and the result phase between rounds.
  struct Moment {
    std::string name;
    // Brings the room to the moment under test. It does nothing for the first round, since play
    // leaves the clock where the picks were frozen, before started_at.
    std::function<void(TestRoom&)> reach;
    int round;
  };
  const std::vector<Moment> moments{
      {"the first round's lead", [](TestRoom&) {}, 0},
      {"the result phase after round 0",
       [](TestRoom& t) {
         // The three results end round 0 and make round 1 current at once. The clock then stays
         // where it is, short of round 1's started_at by the result phase.
         t.to_round_start();
         t.submit("h", 100);
         t.submit("a", 100);
         t.submit("b", 100);
       },
       1},
  };
  struct Action {
    std::string name;
    std::function<RoomEvents(TestRoom&)> send;
    std::string confirmed;
  };
  const std::vector<Action> actions{
      {"a result", [](TestRoom& t) { return t.submit("a", 321, "early"); }, "Confirmed a PLAYED"},
      {"a self-skip",
       [](TestRoom& t) {
         // The round index is read from the room, so the same action fits both moments, round 0
         // and round 1.
         return t.send("a", "SKIP_SELF",
                       {{"request_id", "early"}, {"round_index", t.r().current->index}, {"reason", "OTHER"}});
       },
       "Confirmed a SKIPPED"},
      {"the host's skip",
       [](TestRoom& t) {
         return t.send("h", "SKIP_HOST_ASSIGN", {{"request_id", "early"},
                                                 {"round_index", t.r().current->index},
                                                 {"target_player_id", "a"},
                                                 {"reason", "TECH"}});
       },
       "Confirmed a SKIPPED"},
  };
  for (const auto& m : moments)
    for (const auto& a : actions) {
      // Each of the three actions is tried in both moments, in a new room each time, so the id
      // "early" is never a repeat.
      SCOPED_TRACE(a.name + " during " + m.name);
      TestRoom t;
      t.play({"h", "b", "a"}, {"one", "two", "three"});
      m.reach(t);
      ASSERT_EQ(t.r().current->index, m.round);
      // Makes sure the round has not started. Without this, a change in the timing could let the
      // test pass without trying an early request at all.
      ASSERT_LT(t.clock.now_ms(), t.r().current->started_at);
      // Only a is confirmed; h and b are still awaited, so the round goes on and the room stays
      // PLAYING.
      EXPECT_EQ(describe(a.send(t)), (Lines{a.confirmed, "Updated PLAYING"}));
    }
}
