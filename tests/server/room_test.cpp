/*
 * Plays rooms through a running server: clients join over WebSocket, send typed messages and read
 * events back, while rooms are created and listed over HTTP. The game's deadlines follow a clock
 * that the tests advance by hand, so they can be probed to the millisecond without waiting. A
 * client knows what it has read so far, which is why a test expects or syncs before it looks at a
 * snapshot. Tables seat several clients in join order, so an index such as t[1] means the second
 * to join, not the second slot. The last tests write raw bytes or stop reading in order to reach
 * the handling of sockets below the messages.
 */
#include <chrono>
#include <map>
#include <thread>

#include "room_test_support.hpp"

using namespace arena_test;

namespace {

// With this filter five SP charts of the test catalogue remain: alpha, bravo, charlie, fox::trot
// and india. Three players can therefore pick, or be given, distinct charts.
const json::object kArena3{{"level_filter", "LV12"}, {"max_players", 3}};

}  // namespace

TEST(ArenaRoom, JoinMakesTheFirstPlayerHostAndUpdatesEveryMember) {
  TestServer srv;
  std::string room = srv.create_room({{"max_players", 3}});
  WsClient host(srv, room, "p-host");
  // The blanks around the name are there to be trimmed: the snapshot must show HOST without them.
  host.join("  HOST ");
  auto accepted = host.expect("ROOM_JOIN_ACCEPTED");
  const auto& snap = accepted.at("room_state_snapshot").as_object();
  EXPECT_EQ(snap.at("room_state"), "LOBBY");
  EXPECT_EQ(snap.at("host_player_id"), "p-host");
  const auto& me = snap.at("players").as_array().at(0);
  EXPECT_EQ(me.at("display_name"), "HOST");
  EXPECT_EQ(me.at("role"), "HOST");
  EXPECT_EQ(me.at("ready"), true);
  // The lobby wait starts with the join and is 600,000 ms, that is ten minutes.
  EXPECT_EQ(snap.at("timers").at("ready_check_deadline"), iso(kStart + 600'000).c_str());
  EXPECT_TRUE(snap.at("current_round").is_null());
  EXPECT_EQ(host.last_envelope.at("server_time"), iso(kStart).c_str());

  WsClient guest(srv, room, "p-guest");
  guest.join("bob");
  guest.expect("ROOM_JOIN_ACCEPTED");
  // The host has to read the update caused by the guest's join before its stored snapshot shows
  // two players.
  host.sync();
  EXPECT_EQ(host.snapshot.at("players").as_array().size(), 2u);
  EXPECT_EQ(player_of(host.snapshot.at("players").as_array(), "p-guest").at("ready"), false);

  guest.send("READY_SET", {{"ready", true}});
  // Both members, the sender included, get the event first and the new snapshot after it.
  for (WsClient* c : {&host, &guest}) {
    auto r = c->expect("READY_STATUS_CHANGED");
    EXPECT_EQ(r.at("player_id"), "p-guest");
    c->expect("ROOM_UPDATED");
    EXPECT_EQ(player_of(c->snapshot.at("players").as_array(), "p-guest").at("ready"), true);
  }
  // The host stays ready whatever it sends.
  host.send("READY_SET", {{"ready", false}});
  // The host's request is answered like any other, but its ready flag does not change.
  host.expect("READY_STATUS_CHANGED");
  host.sync();
  EXPECT_EQ(player_of(host.snapshot.at("players").as_array(), "p-host").at("ready"), true);
  auto lobby = srv.get("/api/lobby");
  EXPECT_EQ(lobby.body.at("rooms").at(0).at("ownerDisplayName"), "HOST");
  EXPECT_EQ(lobby.body.at("rooms").at(0).at("currentPlayers"), 2);
}

TEST(ArenaRoom, JoinRejections) {
  TestServer srv;
  // Opens a new connection for each attempt, so a refusal cannot be a result of the state an
  // earlier one left on its socket.
  auto reject_reason = [&](const std::string& room, const std::string& player, const std::string& name,
                           std::optional<std::string> code = std::nullopt) {
    WsClient c(srv, room, player);
    c.join(name, code);
    return std::string(c.expect("ROOM_JOIN_REJECTED").at("reason").as_string());
  };
  EXPECT_EQ(reject_reason("no-such-room", "p1", "A"), "ROOM_STATE_LOST");

  // Asks for a private room without naming a code; the server makes one, which is read from the
  // settings in the response.
  auto priv = srv.post("/api/rooms", {{"visibility", "PRIVATE"}, {"join_code", nullptr}, {"mode", "BPL"},
                                      {"win_metric", "SCORE"}, {"play_style", "SP"}, {"level_filter", "ANY"},
                                      {"room_comment", ""}, {"max_players", 2}});
  std::string proom(priv.body.at("room_id").as_string());
  std::string code(priv.body.at("settings").at("join_code").as_string());
  EXPECT_EQ(reject_reason(proom, "p1", "A"), "JOIN_CODE_INVALID");
  EXPECT_EQ(reject_reason(proom, "p1", "A", "ZZZZZZZZ"), "JOIN_CODE_INVALID");
  // The code is right here, so the name alone is refused: seven letters, a blank in the middle, an
  // empty name and one that is not ASCII.
  for (const char* bad : {"SEVENCH", "a b", "", "名前"}) EXPECT_EQ(reject_reason(proom, "p1", bad, code), "INVALID_DISPLAY_NAME") << bad;

  WsClient host(srv, proom, "p-host");
  // Blanks around the code are ignored, as they are around a name.
  host.join("HOST", "  " + code + " ");
  host.expect("ROOM_JOIN_ACCEPTED");
  WsClient guest(srv, proom, "p-guest");
  guest.join("G", code);
  guest.expect("ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(reject_reason(proom, "p-third", "T", code), "ROOM_FULL");

  // The guest has to be ready, and its message handled, before the host may start; sync makes sure
  // of that order between two connections.
  guest.send("READY_SET", {{"ready", true}});
  guest.sync();
  host.send("START_MATCH", {{"request_id", "s"}});
  host.expect("ROOM_NOTIFICATION");
  // A newcomer cannot enter a running match; the guest leaving makes room but the state refuses.
  guest.send("ROOM_LEAVE");
  host.expect("ROOM_CLOSED");  // BPL cannot pick without its second player
  host.expect("ROOM_UPDATED");
  EXPECT_EQ(host.snapshot.at("close_reason"), "PICKING_ABORTED");
  // The closed room still answers, with a reason of its own, and not as a room that was never
  // known.
  EXPECT_EQ(reject_reason(proom, "p-late", "L", code), "ROOM_CLOSED");

  // This table has a free third seat, so the refusal that follows comes from the running match and
  // not from a full room.
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"g", "G"}});
  t.start();
  EXPECT_EQ(reject_reason(t.room, "p-new", "N"), "INVALID_STATE");
}

// A seat is bound to the secret its first join received: the player id alone, which every
// member sees in the snapshots, takes nothing over.
TEST(ArenaRoom, ASeatIsTakenBackOnlyWithItsMemberToken) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
  // The two tokens have the same length and differ, so the cases below can use one member's token
  // in place of the other's.
  for (WsClient* c : {&t[0], &t[1]}) EXPECT_EQ(c->member_token.size(), 64u);
  EXPECT_NE(t[0].member_token, t[1].member_token);

  struct Case {
    std::string what;
    std::string player;
    std::optional<std::string> token;
  };
  std::string host_token = t[0].member_token;
  // Changes the last character and nothing else: 0 becomes 1 and anything else becomes 0. The
  // result has the right length and is certain to differ.
  std::string near_miss = host_token;
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  for (const auto& k : std::vector<Case>{{"no token", "h", std::nullopt},
                                         {"empty token", "h", ""},
                                         {"another member's token", "h", t[1].member_token},
                                         {"one character off", "h", near_miss},
                                         {"a prefix", "h", host_token.substr(0, 32)},
                                         {"the guest's seat, no token", "g", std::nullopt}}) {
    // The attempts use a player id that is present and connected in the room, which on its own
    // must not be enough.
    WsClient thief(srv, t.room, k.player);
    thief.join("EVIL", std::nullopt, k.token);
    EXPECT_EQ(thief.expect("ROOM_JOIN_REJECTED").at("reason"), "MEMBER_TOKEN_MISMATCH") << k.what;
    // Nothing the refused connection sends acts for the member.
    thief.send("ROOM_LEAVE");
    EXPECT_EQ(thief.error().at("code"), "NOT_JOINED") << k.what;
  }
  // Shows that the refused joins left no trace: the host did not leave, its name did not become
  // EVIL, and it still counts as connected.
  t.sync_all();
  EXPECT_EQ(t[0].snapshot.at("room_state"), "LOBBY");
  EXPECT_EQ(player_of(t[0].snapshot.at("players").as_array(), "h").at("display_name"), "H");
  EXPECT_EQ(player_of(t[0].snapshot.at("players").as_array(), "h").at("connected"), true);

  // The member itself, from a second window: accepted with the same token, and the old
  // connection is replaced.
  WsClient second(srv, t.room, "h");
  second.join("H", std::nullopt, host_token);
  second.expect("ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(second.member_token, host_token);
  // Reads until the stream reports an error, since the reason for the close is available once the
  // close frame has been read.
  beast::error_code ec;
  beast::flat_buffer buf;
  while (!ec) t[0].stream().read(buf, ec);
  EXPECT_EQ(t[0].stream().reason().reason, "Replaced by a newer connection.");
  // The new connection now acts for the member, which proves that the seat moved with it.
  second.send("READY_SET", {{"ready", true}});
  second.expect("READY_STATUS_CHANGED");
}

TEST(ArenaRoom, WrongMemberTokensCountAsFailedJoins) {
  // Lowers the limit to three so that the fourth attempt is the one refused.
  TestServer srv([](corvana::arena::Config& c) { c.join_failures_per_minute = 3; });
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}});
  // Every guess comes on a connection of its own, so the count must be kept beyond a single
  // socket.
  for (int i = 0; i < 3; ++i) {
    WsClient thief(srv, t.room, "h");
    thief.join("H", std::nullopt, "guess-" + std::to_string(i));
    EXPECT_EQ(thief.expect("ROOM_JOIN_REJECTED").at("reason"), "MEMBER_TOKEN_MISMATCH");
  }
  WsClient thief(srv, t.room, "h");
  // The token is the right one this time. It is refused all the same, because the limit is checked
  // ahead of the token.
  thief.join("H", std::nullopt, t[0].member_token);
  EXPECT_EQ(thief.expect("ROOM_JOIN_REJECTED").at("reason"), "TOO_MANY_ATTEMPTS");
}

TEST(ArenaRoom, StartRejections) {
  TestServer srv;
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}}, false);
  // Sends a start and returns the reason. This works for refusals made to the host; a guest gets
  // an ERROR instead, which is why the NOT_HOST check below does not use it.
  auto start_reason = [&](WsClient& c) {
    c.send("START_MATCH", {{"request_id", "s-" + std::to_string(c.types.size())}});
    return std::string(c.expect("START_MATCH_REJECTED").at("reason").as_string());
  };
  EXPECT_EQ(start_reason(t[0]), "START_REQUIRES_MIN_PLAYERS");
  // Adds a second member by hand, who is in the room but has not said it is ready. That moves the
  // refusal from too few players to players not ready.
  t.c.push_back(std::make_unique<WsClient>(srv, t.room, "g"));
  t[1].join("G");
  t[1].expect("ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(start_reason(t[0]), "NOT_ALL_PLAYERS_READY");
  t[1].send("START_MATCH", {{"request_id", "x"}});
  EXPECT_EQ(t[1].error().at("code"), "NOT_HOST");
  t[1].send("READY_SET", {{"ready", true}});
  t[1].sync();
  t.start();
  EXPECT_EQ(start_reason(t[0]), "INVALID_STATE");
  // The clock has not moved since the room was made, so both times count from kStart: two minutes
  // for picking and thirty for the match. The ready check is gone once the match has started.
  EXPECT_EQ(t[0].snapshot.at("timers").at("picking_deadline"), iso(kStart + 120'000).c_str());
  EXPECT_EQ(t[0].snapshot.at("timers").at("match_deadline"), iso(kStart + 1'800'000).c_str());
  EXPECT_TRUE(t[0].snapshot.at("timers").at("ready_check_deadline").is_null());
}

// One match from the first pick to the return to the lobby, covering a result, a repeat, a skip, a
// forced end and a timeout. In the table t[0] is the host, t[1] is bob and t[2] is Al, but the
// rounds go host, Al, bob.
TEST(ArenaRoom, FullArenaMatchOfThreePlayers) {
  TestServer srv;
  // Joined in the order host, bob, Al: slots are host first, then names ascending (Al, bob).
  Table t(srv, kArena3, {{"p-host", "HOST"}, {"p-bob", "bob"}, {"p-al", "Al"}});
  // Moves the clock away from the time of joining, so that times counted from a later event cannot
  // match those counted from the start by chance.
  srv.advance(1000);
  t.start();

  struct PickCase {
    const char* key;
    const char* reason;
  };
  // Each key fails one check: its form, its presence in the catalogue, the play style and the
  // level filter. None of them uses up the player's pick, as Al picks normally afterwards.
  for (auto pc : {PickCase{"nonsense", "INVALID_CHART_KEY"}, PickCase{"SP::ANOTHER::zulu", "CHART_NOT_FOUND"},
                  PickCase{"DP::ANOTHER::hotel", "PLAY_STYLE_MISMATCH"},
                  PickCase{"SP::ANOTHER::echo", "LEVEL_FILTER_MISMATCH"}}) {
    t[2].send("PICK_SUBMIT", {{"request_id", pc.key}, {"pick_chart_key", pc.key}});
    EXPECT_EQ(t[2].expect("PICK_REJECTED").at("reason"), pc.reason) << pc.key;
  }
  // The picks do not follow the slots, and Al changes its own, so the order of the frozen rounds
  // below cannot be an order of arrival.
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(2, "SP::ANOTHER::bravo");
  t.pick(2, "SP::ANOTHER::fox::trot");  // a pick may change until everyone has picked
  t[1].send("PICK_SUBMIT", {{"request_id", "dup"}, {"pick_chart_key", "SP::ANOTHER::alpha"}});
  EXPECT_EQ(t[1].expect("PICK_REJECTED").at("reason"), "DUPLICATE_PICK");
  t.pick(1, "SP::LEGGENDARIA::charlie");
  // The pick just made was the last one missing, so the rounds are frozen at this time without any
  // move of the clock.
  Millis frozen_at = srv.now();
  for (auto& c : t.c) {
    auto f = c->expect("PICK_FROZEN");
    EXPECT_EQ(f.at("frozen_rounds").as_array().size(), 3u);
    c->expect("ROUND_BEGIN");
    c->expect("ROOM_UPDATED");
  }
  const auto& snap = t[0].snapshot;
  EXPECT_EQ(snap.at("room_state"), "PLAYING");
  EXPECT_EQ(t.expected(0), "SP::ANOTHER::alpha");
  EXPECT_EQ(t.expected(1), "SP::ANOTHER::fox::trot");
  EXPECT_EQ(t.expected(2), "SP::LEGGENDARIA::charlie");
  EXPECT_EQ(snap.at("frozen_rounds").at(1).at("display").at("title"), "Fox::Trot");
  EXPECT_EQ(snap.at("current_round").at("round_index"), 0);
  // The first round starts 5,000 ms after the freeze. Later rounds get a lead of 15,000 ms, as the
  // check after round 0 shows.
  EXPECT_EQ(snap.at("current_round").at("round_started_at"), iso(frozen_at + 5'000).c_str());
  EXPECT_EQ(snap.at("current_round").at("soft_ttl_seconds"), 180);
  EXPECT_TRUE(snap.at("frozen_rounds").at(1).at("started_at").is_null());
  EXPECT_TRUE(snap.at("timers").at("picking_deadline").is_null());

  // Round 0: result errors, then 1500 / 1500 / 1200.
  t[0].send("RESULT_SUBMIT", {{"request_id", "bad1"}, {"round_index", 0}, {"observed_key", key("SP::ANOTHER::bravo")},
                              {"metric_value", 1}});
  // The observed chart is bravo while the round expects alpha, so the result belongs to a
  // different song.
  EXPECT_EQ(t[0].error().at("code"), "RESULT_KEY_MISMATCH");
  // Here the chart is right but the round index is 1 while round 0 is current. Index and chart
  // have to agree with the current round.
  t[0].send("RESULT_SUBMIT", {{"request_id", "bad2"}, {"round_index", 1}, {"observed_key", key("SP::ANOTHER::alpha")},
                              {"metric_value", 1}});
  EXPECT_EQ(t[0].error().at("code"), "RESULT_KEY_MISMATCH");
  t[0].send("RESULT_SUBMIT", {{"request_id", "bad3"}, {"round_index", 0}, {"observed_key", key("SP::ANOTHER::alpha")},
                              {"metric_value", -5}});
  EXPECT_EQ(t[0].error().at("code"), "INVALID_PAYLOAD");
  // Brings the clock to one second after the start of the round, which had a lead of 5,000 ms.
  srv.advance(6'000);
  t.submit(0, 0, "SP::ANOTHER::alpha", 1500, "same");
  auto conf = t[1].expect("PLAYER_ROUND_CONFIRMED");
  EXPECT_EQ(conf.at("player_id"), "p-host");
  EXPECT_EQ(conf.at("status"), "PLAYED");
  EXPECT_EQ(conf.at("metric_value"), 1500);
  EXPECT_EQ(conf.at("submitted_by"), "SELF");
  t.submit(0, 0, "SP::ANOTHER::alpha", 1500, "same");  // a repeat: acknowledged, no second effect
  t[0].expect("STATE_SNAPSHOT");
  // A new request id with a different score is a second result, not a repeat, and is refused. The
  // score of 1500 therefore stands in the totals below.
  t.submit(0, 0, "SP::ANOTHER::alpha", 1600, "other");
  EXPECT_EQ(t[0].error().at("code"), "ROUND_ALREADY_CONFIRMED");
  t.submit(2, 0, "SP::ANOTHER::alpha", 1500);
  // The third confirmation ends the round at once, so the time read next is the moment from which
  // the following round's lead is counted.
  t.submit(1, 0, "SP::ANOTHER::alpha", 1200);
  Millis round1_announced = srv.now();
  for (auto& c : t.c) {
    EXPECT_EQ(c->expect("ROUND_ENDED").at("round_index"), 0);
    EXPECT_EQ(c->expect("ROUND_BEGIN").at("round_index"), 1);
    c->expect("ROOM_UPDATED");
  }
  EXPECT_EQ(t[0].snapshot.at("current_round").at("round_started_at"), iso(round1_announced + 15'000).c_str());
  EXPECT_EQ(t[0].snapshot.at("current_round").at("confirmed").as_array().size(), 0u);

  // Round 1: Al skips, bob plays, the host forces the end once IN PLAY and times out.
  t[2].send("SKIP_SELF", {{"request_id", "skip"}, {"round_index", 1}, {"reason", "OTHER"}});
  auto skipped = t[0].expect("PLAYER_ROUND_CONFIRMED");
  EXPECT_EQ(skipped.at("status"), "SKIPPED");
  EXPECT_EQ(skipped.at("reason"), "OTHER");
  EXPECT_TRUE(skipped.at("metric_value").is_null());
  // With Al skipped and bob played, the host is the one player unconfirmed when it forces the end
  // of the round.
  t.submit(1, 1, "SP::ANOTHER::fox::trot", 1000);
  t[0].send("FORCE_ADVANCE", {{"request_id", "fa1"}});
  EXPECT_EQ(t[0].error().at("code"), "INVALID_STATE");  // not IN PLAY yet
  // The lead of 15,000 ms takes the clock to the start of the round, and a further 55,000 ms to
  // the beginning of IN PLAY, from where a forced end is allowed.
  srv.advance(15'000 + 55'000);
  t[1].send("FORCE_ADVANCE", {{"request_id", "fa2"}});
  EXPECT_EQ(t[1].error().at("code"), "NOT_HOST");
  t[0].send("FORCE_ADVANCE", {{"request_id", "fa3"}});
  for (auto& c : t.c) {
    // The clients have different numbers of earlier confirmations still unread, so each reads on
    // until it meets the TIMEOUT.
    auto timeout = c->expect("PLAYER_ROUND_CONFIRMED");
    while (timeout.at("status") != "TIMEOUT") timeout = c->expect("PLAYER_ROUND_CONFIRMED");
    EXPECT_EQ(timeout.at("player_id"), "p-host");
    EXPECT_EQ(timeout.at("submitted_by"), "SYSTEM");
    auto applied = c->expect("FORCE_ADVANCE_APPLIED");
    EXPECT_EQ(applied.at("timed_out_players"), json::array({"p-host"}));
    EXPECT_EQ(c->expect("ROUND_ENDED").at("round_index"), 1);
    c->expect("ROUND_BEGIN");
  }

  // Round 2: only the host plays; the end of IN PLAY times the others out.
  t.sync_all();
  // The round was announced at the current time and starts 15,000 ms later; this is the base for
  // the end of its window.
  Millis t0 = srv.now() + 15'000;
  srv.advance(16'000);
  t.submit(0, 2, "SP::LEGGENDARIA::charlie", 2000);
  t[0].expect("PLAYER_ROUND_CONFIRMED");
  // The window ends at t0 + 235,000. The clock stands at t0 + 1,000, so this moves it by 233,999
  // and stops one millisecond short.
  srv.advance(t0 + 55'000 + 180'000 - srv.now() - 1);
  EXPECT_FALSE(contains(t[0].sync(), "ROUND_ENDED"));
  // The last millisecond ends the round, and with it the match, without any message from a client.
  srv.advance(1);
  Millis finished = srv.now();
  for (auto& c : t.c) {
    EXPECT_EQ(c->expect("ROUND_ENDED").at("round_index"), 2);
    auto result = c->expect("RESULT_READY");
    const auto& summary = result.at("summary");
    EXPECT_EQ(summary.at("mode"), "ARENA");
    EXPECT_EQ(summary.at("total_rounds"), 3);
    EXPECT_EQ(summary.at("completed_rounds"), 3);
    EXPECT_EQ(summary.at("winner_player_ids"), json::array({"p-host"}));
    EXPECT_EQ(summary.at("is_draw"), false);
    EXPECT_EQ(summary.at("is_rated"), true);
    EXPECT_TRUE(summary.at("rated_block_reason").is_null());
    const auto& players = result.at("per_player").at("players").as_array();
    ASSERT_EQ(players.size(), 3u);
    // host 2+0+2, Al 2+0+0 (EX 1500), bob 0+2+0 (EX 2200): bob is second on the EX total.
    std::map<std::string, std::tuple<int, int, int, int>> want{
        {"p-host", {4, 3500, 2, 1512}}, {"p-bob", {2, 2200, 1, 1500}}, {"p-al", {2, 1500, 1, 1488}}};
    // The tuple holds points, EX total, round wins and rating after the match. The host has 1500 +
    // 2000 = 3500 EX. For the ratings the host beats both others (+12), bob beats Al and loses to
    // the host (0), and Al loses to both (-12).
    for (const auto& [id, w] : want) {
      const auto& p = player_of(players, id);
      EXPECT_EQ(p.at("total_points"), std::get<0>(w)) << id;
      EXPECT_EQ(p.at("total_ex_score"), std::get<1>(w)) << id;
      EXPECT_EQ(p.at("round_wins"), std::get<2>(w)) << id;
      EXPECT_EQ(p.at("rating_before"), 1500) << id;
      EXPECT_EQ(p.at("rating_after"), std::get<3>(w)) << id;
    }
    const auto& rounds = result.at("per_round").at("rounds").as_array();
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[0].at("display").at("title"), "Alpha");
    EXPECT_EQ(rounds[0].at("display").at("artist"), "Artist One");
    EXPECT_EQ(rounds[0].at("display").at("level"), 12);
    EXPECT_EQ(rounds[0].at("winner_player_ids"), json::array({"p-host", "p-al"}));
    std::map<std::string, int> r0_points;
    // The points are read into a map by player, so the check does not depend on the order of the
    // results. bob gets 0 and not 1, since two players share rank 1 and he is third.
    for (const auto& r : rounds[0].at("results").as_array())
      r0_points[std::string(r.at("player_id").as_string())] = static_cast<int>(r.at("arena_points").as_int64());
    EXPECT_EQ(r0_points, (std::map<std::string, int>{{"p-host", 2}, {"p-al", 2}, {"p-bob", 0}}));
    EXPECT_EQ(rounds[1].at("winner_player_ids"), json::array({"p-bob"}));
    c->expect("ROOM_UPDATED");
    EXPECT_EQ(c->snapshot.at("room_state"), "RESULT");
    EXPECT_EQ(c->snapshot.at("result_ready"), true);
    // The result phase lasts 60,000 ms from the end of the last round, and not from any later
    // message.
    EXPECT_EQ(c->snapshot.at("timers").at("result_deadline"), iso(finished + 60'000).c_str());
  }
  // Each member reads its own rating change at the top of the summary.
  EXPECT_EQ(t[2].last_envelope.at("type"), "ROOM_UPDATED");

  // Remake: back to a fresh lobby, guests not ready.
  t[1].send("RETURN_TO_LOBBY", {{"request_id", "rtl-g"}});
  EXPECT_EQ(t[1].error().at("code"), "NOT_HOST");
  t[0].send("RETURN_TO_LOBBY", {{"request_id", "rtl"}});
  // All members get the cleared room, not just the host who asked: no picks, rounds or result, a
  // new lobby deadline, and guests who must say again that they are ready.
  for (auto& c : t.c) {
    c->expect("ROOM_UPDATED");
    const auto& s = c->snapshot;
    EXPECT_EQ(s.at("room_state"), "LOBBY");
    EXPECT_TRUE(s.at("current_round").is_null());
    EXPECT_TRUE(s.at("picks").as_array().empty());
    EXPECT_TRUE(s.at("frozen_rounds").as_array().empty());
    EXPECT_EQ(s.at("result_ready"), false);
    EXPECT_TRUE(s.at("timers").at("result_deadline").is_null());
    EXPECT_TRUE(s.at("timers").at("match_deadline").is_null());
    EXPECT_FALSE(s.at("timers").at("ready_check_deadline").is_null());
    EXPECT_EQ(player_of(s.at("players").as_array(), "p-bob").at("ready"), false);
  }
}

TEST(ArenaRoom, RatingsAccumulateAcrossMatchesInTheDatabase) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, {{"p-a", "A"}, {"p-b", "B"}});
  // The first win is between equal ratings and gives 12. The second is 1512 against 1488, where
  // the favourite expects a little more than half, so it gives 11: 1512 becomes 1523 and 1488
  // becomes 1477.
  int expected_after[] = {1512, 1523};  // the second win is worth less against a weaker rating
  for (int match = 0; match < 2; ++match) {
    t.start();
    t.pick(0, match == 0 ? "SP::ANOTHER::alpha" : "SP::ANOTHER::india");
    t.pick(1, match == 0 ? "SP::ANOTHER::bravo" : "SP::LEGGENDARIA::charlie");
    // The frozen rounds must have been read before t.expected can name the chart of a round.
    t.sync_all();
    for (int round = 0; round < 2; ++round) {
      std::string k = t.expected(round);
      // The id is new for each round and match, so no result is taken for a repeat of an earlier
      // one. Both players use the same id, so ids must be told apart by player.
      t.submit(0, round, k, 2000, "m" + std::to_string(match) + "r" + std::to_string(round));
      t.submit(1, round, k, 1000, "m" + std::to_string(match) + "r" + std::to_string(round));
      t[0].expect("ROUND_ENDED");
    }
    auto result = t[0].expect("RESULT_READY");
    EXPECT_EQ(result.at("summary").at("rating_after"), expected_after[match]);
    EXPECT_EQ(result.at("summary").at("rating_delta"), expected_after[match] - (match == 0 ? 1500 : 1512));
    // The summary is written for its reader: the same event carries the winner's new rating to
    // t[0] and the loser's to t[1].
    auto other = t[1].expect("RESULT_READY");
    EXPECT_EQ(other.at("summary").at("rating_after"), match == 0 ? 1488 : 1477);
    t[0].send("RETURN_TO_LOBBY", {{"request_id", "rtl" + std::to_string(match)}});
    // t[1] has not read the updates of the match yet, so the loop passes over those until the one
    // that shows the lobby.
    while (t[1].expect("ROOM_UPDATED").at("room_state_snapshot").at("room_state") != "LOBBY") {
    }
    // Returning to the lobby cleared the guest's flag; without this the next start would be
    // refused.
    t[1].send("READY_SET", {{"ready", true}});
    t.sync_all();
  }
  // Announced only once committed: the file holds both matches already.
  auto stored = corvana::arena::open_sqlite_store(srv.config.data_dir + "/arena.sqlite3");
  // Read through a second store on the same file while the server is still running, so the values
  // come from the database and not from the server's memory. The series name is made of mode and
  // play style.
  EXPECT_EQ(stored->rating("p-a", "ARENA_SP"), 1523);
  EXPECT_EQ(stored->rating("p-b", "ARENA_SP"), 1477);
}

// Covers what differs from an ARENA match: picks in turn, a drawn third stage, fewer misses
// winning, draws without a winner, and a private room that is not rated.
TEST(ArenaRoom, BplPrivateMatchWithMissCount) {
  TestServer srv;
  auto created = srv.post("/api/rooms", {{"visibility", "PRIVATE"}, {"join_code", nullptr}, {"mode", "BPL"},
                                         {"win_metric", "MISSCOUNT"}, {"play_style", "SP"}, {"level_filter", "LV12"},
                                         {"room_comment", ""}, {"max_players", 2}});
  std::string room(created.body.at("room_id").as_string());
  std::string code(created.body.at("settings").at("join_code").as_string());
  WsClient h(srv, room, "p-h"), g(srv, room, "p-g");
  h.join("HOST", code);
  h.expect("ROOM_JOIN_ACCEPTED");
  g.join("GUEST", code);
  g.expect("ROOM_JOIN_ACCEPTED");
  g.send("READY_SET", {{"ready", true}});
  g.sync();
  h.send("START_MATCH", {{"request_id", "s"}});
  g.expect("ROOM_NOTIFICATION");
  // The guest tries first and is refused because the host has not picked. The refusal does not
  // count as its pick, since it picks normally below.
  g.send("PICK_SUBMIT", {{"request_id", "g1"}, {"pick_chart_key", "SP::ANOTHER::bravo"}});
  EXPECT_EQ(g.expect("PICK_REJECTED").at("reason"), "NOT_YOUR_TURN");
  h.send("PICK_SUBMIT", {{"request_id", "h1"}, {"pick_chart_key", "SP::ANOTHER::alpha"}});
  h.expect("PICK_ACCEPTED");
  h.send("PICK_SUBMIT", {{"request_id", "h2"}, {"pick_chart_key", "SP::ANOTHER::india"}});
  EXPECT_EQ(h.expect("PICK_REJECTED").at("reason"), "ALREADY_PICKED");
  g.send("PICK_SUBMIT", {{"request_id", "g2"}, {"pick_chart_key", "SP::ANOTHER::alpha"}});
  EXPECT_EQ(g.expect("PICK_REJECTED").at("reason"), "DUPLICATE_PICK");
  // The second pick completes the set, as the third stage is drawn by the server, so freezing
  // follows directly.
  g.send("PICK_SUBMIT", {{"request_id", "g3"}, {"pick_chart_key", "SP::ANOTHER::bravo"}});
  g.expect("PICK_FROZEN");
  g.expect("ROOM_UPDATED");
  const auto& frozen = g.snapshot.at("frozen_rounds").as_array();
  ASSERT_EQ(frozen.size(), 3u);
  EXPECT_EQ(frozen[0].at("expected_key").at("title_search_key"), "alpha");
  EXPECT_EQ(frozen[1].at("expected_key").at("title_search_key"), "bravo");
  std::string third(frozen[2].at("expected_key").at("title_search_key").as_string());
  // The draw is random, but the filter leaves five charts and two are picked, so one of these
  // three must come up.
  EXPECT_TRUE(third == "charlie" || third == "fox::trot" || third == "india") << third;
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    // The key is put together from the three parts the snapshot gives, because the drawn chart is
    // not known in advance. A title may itself contain "::", as in fox::trot.
    const auto& k = frozen[i].at("expected_key");
    keys.push_back(std::string(k.at("play_style").as_string()) + "::" + std::string(k.at("difficulty").as_string()) +
                   "::" + std::string(k.at("title_search_key").as_string()));
  }
  // Miss counts: host wins stage 1 (3 < 7), stage 2 is a draw, guest wins stage 3.
  std::int64_t misses[3][2] = {{3, 7}, {5, 5}, {9, 2}};
  for (int round = 0; round < 3; ++round) {
    // Both players submit within one pass, the host first. The second of the two ends the round,
    // so the next pass finds the following round current.
    for (auto [c, m] : {std::pair<WsClient*, std::int64_t>{&h, misses[round][0]}, {&g, misses[round][1]}})
      c->send("RESULT_SUBMIT", {{"request_id", "r" + std::to_string(round)}, {"round_index", round},
                                {"observed_key", key(keys[round])}, {"metric_value", m}});
    h.expect("ROUND_ENDED");
  }
  auto result = h.expect("RESULT_READY");
  const auto& s = result.at("summary");
  // The points are 1+1+0 for the host and 0+1+1 for the guest. At 2 to 2 the match is a draw, and
  // the difference in misses does not decide it.
  EXPECT_EQ(s.at("is_draw"), true);
  EXPECT_TRUE(s.at("winner_player_ids").as_array().empty());
  EXPECT_EQ(s.at("is_rated"), false);
  EXPECT_EQ(s.at("rated_block_reason"), "private_room");
  // Since the match is not rated, there is no new rating to show and the field is null, not the
  // unchanged number.
  EXPECT_TRUE(s.at("rating_after").is_null());
  const auto& rounds = result.at("per_round").at("rounds").as_array();
  EXPECT_EQ(rounds[0].at("winner_player_ids"), json::array({"p-h"}));
  EXPECT_TRUE(rounds[1].at("winner_player_ids").as_array().empty());
  EXPECT_EQ(rounds[2].at("winner_player_ids"), json::array({"p-g"}));
  for (const char* id : {"p-h", "p-g"})
    EXPECT_EQ(player_of(result.at("per_player").at("players").as_array(), id).at("total_points"), 2);

  // The result phase ends the room.
  srv.advance(60'000);
  // This room closes because its result phase ran out, so the result stays marked as ready in the
  // closing event.
  auto closed = g.expect("ROOM_CLOSED");
  EXPECT_EQ(closed.at("close_reason"), "ALL_ROUNDS_COMPLETED");
  EXPECT_EQ(closed.at("result_ready"), true);
  g.expect("ROOM_UPDATED");
  EXPECT_EQ(g.snapshot.at("room_state"), "CLOSED");
}

// Uses one server for two rooms in turn, each left to run into its deadlines without the message
// that would have moved it on.
TEST(ArenaRoom, DeadlinesCloseOrAdvanceTheRoom) {
  TestServer srv;
  {  // Nobody starts: the lobby wait ends the room.
    Table t(srv, {}, {{"h", "H"}});
    srv.advance(600'000);
    EXPECT_EQ(t[0].expect("ROOM_CLOSED").at("close_reason"), "READY_CHECK_TTL_EXPIRED");
    // A closed room is no longer listed in the public lobby.
    EXPECT_TRUE(srv.get("/api/lobby").body.at("rooms").as_array().empty());
  }
  {  // Missing picks are drawn at the picking deadline, distinct and within the filter.
    Table t(srv, kArena3, {{"h", "H"}, {"a", "A"}, {"b", "B"}});
    t.start();
    t.pick(0, "SP::ANOTHER::alpha");
    // Stops one millisecond short of the 120,000 ms for picking; the next advance by 1 reaches the
    // deadline.
    srv.advance(119'999);
    EXPECT_FALSE(contains(t[0].sync(), "PICK_FROZEN"));
    srv.advance(1);
    t[0].expect("PICK_FROZEN");
    t[0].expect("ROOM_UPDATED");
    // A set drops repeats, so a size of three shows that the drawn charts differ from each other
    // and from the host's pick.
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) keys.insert(t.expected(i));
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(t.expected(0), "SP::ANOTHER::alpha");
    for (const auto& k : keys)
      EXPECT_TRUE(k == "SP::ANOTHER::alpha" || k == "SP::ANOTHER::bravo" || k == "SP::LEGGENDARIA::charlie" ||
                  k == "SP::ANOTHER::fox::trot" || k == "SP::ANOTHER::india") << k;
    // The two drawn charts are entered as picks of the players who had made none, so the snapshot
    // shows three picks after one submission.
    EXPECT_EQ(t[0].snapshot.at("picks").as_array().size(), 3u);
    // The match as a whole has 30 minutes.
    srv.advance(1'800'000);
    // The single jump goes past the end of round 0 as well as the end of the match, which has been
    // running since the start. The room has to close for the match and not carry on with rounds.
    EXPECT_EQ(t[1].expect("ROOM_CLOSED").at("close_reason"), "MATCH_TTL_EXPIRED");
  }
}

TEST(ArenaRoom, HostSkipForAnotherPlayer) {
  TestServer srv;
  Table t(srv, kArena3, {{"h", "H"}, {"a", "A"}, {"b", "B"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.pick(2, "SP::ANOTHER::india");
  t.sync_all();
  // The target is named freely, so the same helper can aim at a guest, the host itself or somebody
  // who is not in the room.
  auto skip = [&](std::size_t who, const std::string& target, const std::string& rid) {
    t[who].send("SKIP_HOST_ASSIGN",
                {{"request_id", rid}, {"round_index", 0}, {"target_player_id", target}, {"reason", "TECH"}});
  };
  skip(1, "b", "x1");
  EXPECT_EQ(t[1].error().at("code"), "NOT_HOST");
  // Taken before the round's round_started_at, like a result or a self-skip: the chart is known.
  ASSERT_LT(iso(srv.now()), std::string(t[0].snapshot.at("current_round").at("round_started_at").as_string()));
  // The confirmation belongs to the target and names HOST as the submitter, so the members can
  // tell it from a skip the player made.
  skip(0, "a", "x2");
  auto c = t[1].expect("PLAYER_ROUND_CONFIRMED");
  EXPECT_EQ(c.at("player_id"), "a");
  EXPECT_EQ(c.at("status"), "SKIPPED");
  EXPECT_EQ(c.at("submitted_by"), "HOST");
  EXPECT_EQ(c.at("reason"), "TECH");
  // Brings the clock to the start of the round, to show that the next refusal is due to a's
  // earlier confirmation and not to the time.
  srv.advance(5'000);
  skip(0, "a", "x4");
  EXPECT_EQ(t[0].error().at("code"), "HOST_SKIP_LOCKED");
  skip(0, "h", "x5");
  EXPECT_EQ(t[0].error().at("code"), "HOST_SKIP_LOCKED");
  // An unknown player, the host itself and a player already confirmed all get the same code, so a
  // client cannot tell these cases apart by it.
  skip(0, "nobody", "x6");
  EXPECT_EQ(t[0].error().at("code"), "HOST_SKIP_LOCKED");
}

TEST(ArenaRoom, ReconnectWithinAndPastRejoinUntil) {
  TestServer srv;
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"g", "G"}, {"x", "X"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.pick(2, "SP::NORMAL::golf");
  t.sync_all();
  t[1].drop();
  // The server notices the lost connection in its own time, so the test waits for an update that
  // shows it before it reads the deadline or moves the clock.
  t[0].await_connected("g", false);
  // This refers into the snapshot held by t[0]. It is used before t[0] reads again, since a newer
  // snapshot would replace what it points to.
  const auto& g = player_of(t[0].snapshot.at("players").as_array(), "g");
  EXPECT_EQ(g.at("connected"), false);
  EXPECT_EQ(g.at("rejoin_until"), iso(srv.now() + 60'000).c_str());
  // One second of the 60,000 ms is left when the guest returns. Its seat is kept while the match
  // runs on, and the token from its first join takes it back.
  srv.advance(59'000);
  WsClient back(srv, t.room, "g");
  back.join("G", std::nullopt, t[1].member_token);
  auto acc = back.expect("ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(acc.at("room_state_snapshot").at("room_state"), "PLAYING");
  EXPECT_EQ(player_of(acc.at("room_state_snapshot").at("players").as_array(), "g").at("connected"), true);

  t[2].drop();
  t[0].await_connected("x", false);
  // Exactly the whole time to come back, which is already too late.
  srv.advance(60'000);
  WsClient late(srv, t.room, "x");
  // The token is right, but the seat it belonged to is gone. The player is treated as a newcomer,
  // who cannot enter a running match.
  late.join("X", std::nullopt, t[2].member_token);
  EXPECT_EQ(late.expect("ROOM_JOIN_REJECTED").at("reason"), "INVALID_STATE");

  // The host gone past its time closes the room.
  t[0].drop();
  back.await_connected("h", false);
  // The clock has now moved 179,000 ms since round 0 was announced. Its window ends after 5,000 +
  // 55,000 + 180,000 = 240,000, so the close comes from the absent host and not from a timeout.
  srv.advance(60'000);
  EXPECT_EQ(back.expect("ROOM_CLOSED").at("close_reason"), "HOST_DISCONNECTED");
}

TEST(ArenaRoom, HostLeavingDuringAMatchAbortsAndInTheLobbyHandsOver) {
  TestServer srv;
  {
    // The names are set against the join order: g1 joined first but is called B, and g2 is called
    // A. By name the seat would go to g2.
    Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"g1", "B"}, {"g2", "A"}});
    t[0].send("ROOM_LEAVE");
    t[1].expect("ROOM_UPDATED");
    EXPECT_EQ(t[1].snapshot.at("host_player_id"), "g1");  // earliest joined, not first by name
    EXPECT_EQ(t[1].snapshot.at("players").as_array().size(), 2u);
    EXPECT_EQ(player_of(t[1].snapshot.at("players").as_array(), "g1").at("role"), "HOST");
  }
  {
    Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
    t.start();
    t[0].send("ROOM_LEAVE");
    auto closed = t[1].expect("ROOM_CLOSED");
    // Once a match has started the host seat is not passed on; the room closes without a result.
    // When the guest of a BPL room leaves during picking, the reason is PICKING_ABORTED instead.
    EXPECT_EQ(closed.at("close_reason"), "HOST_ABORTED");
    EXPECT_EQ(closed.at("result_ready"), false);
  }
}

TEST(ArenaRoom, MalformedInputIsAnsweredAndNeverFatal) {
  TestServer srv;
  std::string room = srv.create_room();
  WsClient c(srv, room, "p1");
  // The message is well formed, so the answer shows that the join is required and not that the
  // text was bad.
  c.send("READY_SET", {{"ready", true}});
  EXPECT_EQ(c.error().at("code"), "NOT_JOINED");
  struct Case {
    std::string text, code;
  };
  // From text that is not JSON, through JSON of the wrong shape, to a proper envelope with a
  // foreign room, an empty player or a payload that is not an object. The connection has to
  // survive them all, as the join that follows uses it.
  for (const auto& k : std::vector<Case>{
           {"not json", "INVALID_MESSAGE"},
           {"[1,2]", "INVALID_MESSAGE"},
           {R"({"payload":{}})", "INVALID_MESSAGE"},
           {R"({"type":"READY_SET","room_id":"elsewhere","player_id":"p1","payload":{}})", "ROOM_MISMATCH"},
           {R"({"type":"READY_SET","room_id":")" + room + R"(","player_id":"","payload":{}})", "INVALID_MESSAGE"},
           {R"({"type":"READY_SET","room_id":")" + room + R"(","player_id":"p1","payload":7})", "INVALID_MESSAGE"}}) {
    c.send_raw(k.text);
    EXPECT_EQ(c.error().at("code"), k.code.c_str()) << k.text;
  }
  c.join("P1");
  c.expect("ROOM_JOIN_ACCEPTED");
  // The connection belongs to p1 by now, so a message in the name of p2 is refused even though its
  // room is right.
  c.send_raw(R"({"type":"READY_SET","room_id":")" + room + R"(","player_id":"p2","payload":{"ready":true}})");
  EXPECT_EQ(c.error().at("code"), "PLAYER_MISMATCH");
  c.send("NO_SUCH_TYPE");
  EXPECT_EQ(c.error().at("code"), "UNKNOWN_TYPE");
  c.send("READY_SET", {{"ready", "yes"}});
  EXPECT_EQ(c.error().at("code"), "INVALID_PAYLOAD");
  // The payload is incomplete too, but the answer is INVALID_STATE: in the lobby the phase is
  // checked ahead of the fields.
  c.send("RESULT_SUBMIT", {{"round_index", 0}});
  EXPECT_EQ(c.error().at("code"), "INVALID_STATE");
  // The stream keeps this mode for later writes, so it is set back to text before the next JSON
  // message.
  c.stream().binary(true);
  c.stream().write(asio::buffer(std::string("\x01\x02", 2)));
  EXPECT_EQ(c.error().at("code"), "INVALID_MESSAGE");
  c.stream().text(true);
  c.send("STATE_GET");
  EXPECT_EQ(c.expect("STATE_SNAPSHOT").at("room_state_snapshot").at("room_id"), room.c_str());

  // A frame over 64 KiB is refused by closing the connection with "too big".
  c.send_raw(R"({"type":"PING","pad":")" + std::string(70 * 1024, 'x') + "\"}");
  beast::flat_buffer buf;
  // The frame carries 71,680 bytes of padding, above the limit of 65,536. The loop reads until the
  // connection ends, after which the close reason can be asked for.
  beast::error_code ec;
  while (!ec) c.stream().read(buf, ec);
  // The server's close frame says why (answering it may already fail on the dropped socket).
  EXPECT_TRUE(ec);
  EXPECT_EQ(c.stream().reason().code, websocket::close_code::too_big) << ec.message();

  WsClient again(srv, room, "p1");  // the server carries on, and the player may come back
  // The seat outlived the closed socket, so the member needs its token to take it back.
  again.join("P1", std::nullopt, c.member_token);
  again.expect("ROOM_JOIN_ACCEPTED");
}

TEST(ArenaRoom, RateLimitsAndJoinCodeGuessing) {
  TestServer srv([](corvana::arena::Config& c) {
    c.messages_per_second = 5;
    // Three wrong codes use up the window, so the fourth attempt below is refused whatever it
    // contains.
    c.join_failures_per_minute = 3;
  });
  auto created = srv.post("/api/rooms", {{"visibility", "PRIVATE"}, {"join_code", "ABCD2345"}, {"mode", "ARENA"},
                                         {"win_metric", "SCORE"}, {"play_style", "SP"}, {"level_filter", "ANY"},
                                         {"room_comment", ""}, {"max_players", 4}});
  std::string room(created.body.at("room_id").as_string());
  WsClient c(srv, room, "p1");
  // Every guess on one connection: a proof of the player id would be good for the first only.
  c.key.reset();
  for (int i = 0; i < 3; ++i) {
    c.join("P", "WRONG" + std::to_string(i));
    EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "JOIN_CODE_INVALID");
  }
  c.join("P", "ABCD2345");  // even the right code waits out the window
  EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "TOO_MANY_ATTEMPTS");
  // Moves the clock past the one-minute window, after which the same connection may try again and
  // the right code works.
  srv.advance(60'000);
  c.join("P", "ABCD2345");
  c.expect("ROOM_JOIN_ACCEPTED");

  WsClient flood(srv, room, "p2");
  // All thirty are sent before any answer is read, so they arrive as a burst.
  for (int i = 0; i < 30; ++i) flood.send("PING");
  int pongs = 0, limited = 0;
  // Each message gets one answer, a PONG or a RATE_LIMITED error, so thirty reads neither block
  // nor leave anything over. Being limited does not end the connection.
  for (int i = 0; i < 30; ++i) {
    auto m = flood.read();
    if (m.at("type") == "PONG") ++pongs;
    if (m.at("type") == "ERROR" && m.at("payload").at("code") == "RATE_LIMITED") ++limited;
  }
  EXPECT_EQ(pongs + limited, 30);
  // These are bounds and not exact counts. Ten answers are twice the rate of five a second, so a
  // short burst has to pass, but not all of it.
  EXPECT_GE(pongs, 10);
  EXPECT_GE(limited, 1);
}

TEST(ArenaRoom, ShutdownClosesRoomsAndSocketsWithAReason) {
  TestServer srv;
  Table t(srv, {}, {{"h", "H"}});
  // Stops the server while a member is connected. The member must be told through an event first
  // and then get a regular close.
  srv.server->stop();
  auto closed = t[0].expect("ROOM_CLOSED");
  EXPECT_EQ(closed.at("close_reason"), "FORCE_CLOSED");
  beast::error_code ec;
  beast::flat_buffer buf;
  while (!ec) t[0].stream().read(buf, ec);
  // This error means that the closing handshake was completed, as opposed to a connection that was
  // cut. The code and reason checked next come from the server's close frame.
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(t[0].stream().reason().code, websocket::close_code::normal);
  EXPECT_EQ(t[0].stream().reason().reason, "Room closed.");
}

// A member that stops reading fills its connection's write queue; the server drops that
// connection instead of buffering without bound, and the room goes on for the others.
TEST(ArenaRoom, AClientThatStopsReadingIsDroppedAndTheRoomCarriesOn) {
  TestServer srv([](corvana::arena::Config& c) {
    // A small limit, so that the queue fills after few messages once the network buffers take no
    // more.
    c.write_queue_limit = 16;
    c.messages_per_second = 100000;  // the toggles below are many and fast
  });
  std::string room = srv.create_room();
  WsClient stalled(srv, room, "p-stalled", 4096);
  stalled.join("STALL");
  stalled.expect("ROOM_JOIN_ACCEPTED");
  WsClient active(srv, room, "p-active");
  active.join("ACTIVE");
  active.expect("ROOM_JOIN_ACCEPTED");

  // Every toggle broadcasts two messages; the stalled member never reads them.
  bool dropped = false;
  int toggles = 0;
  // How many messages the network buffers hold is not known, so the loop goes on until the drop
  // shows, with 20,000 as a bound against an endless run. The value alternates, so each toggle is
  // a real change.
  for (; toggles < 20000 && !dropped; ++toggles) {
    active.send("READY_SET", {{"ready", toggles % 2 == 0}});
    active.expect("READY_STATUS_CHANGED");
    active.expect("ROOM_UPDATED");
    // The drop is seen through the other member's snapshot, since reading from the stalled client
    // would empty its buffers and defeat the test.
    dropped = player_of(active.snapshot.at("players").as_array(), "p-stalled").at("connected") == false;
  }
  ASSERT_TRUE(dropped) << "still connected after " << toggles << " toggles";

  // The others are still served.
  active.send("READY_SET", {{"ready", true}});
  active.expect("READY_STATUS_CHANGED");
  active.sync();
  WsClient newcomer(srv, room, "p-new");
  newcomer.join("NEW");
  newcomer.expect("ROOM_JOIN_ACCEPTED");
  // Three players, because the stalled one lost its connection but not its seat.
  EXPECT_EQ(newcomer.snapshot.at("players").as_array().size(), 3u);

  // The stalled client finds its connection closed once it reads what had reached it.
  beast::error_code ec;
  int drained = 0;
  try {
    // Reads what was delivered before the drop and leaves the loop through the exception.
    // Depending on how the connection ended, that is an end of file or a reset; no close frame is
    // expected.
    for (; drained < 100000; ++drained) stalled.read();
  } catch (const beast::system_error& e) {
    ec = e.code();
  }
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  // Two messages were sent for each toggle. Receiving fewer than that shows that the server threw
  // the rest away instead of keeping them.
  EXPECT_LT(drained, toggles * 2) << "every message reached the client that did not read";

  // The player may come back on a new connection and is shown connected again.
  WsClient back(srv, room, "p-stalled");
  back.join("STALL", std::nullopt, stalled.member_token);
  back.expect("ROOM_JOIN_ACCEPTED");
  active.await_connected("p-stalled", true);
}

// Snapshots are written as text by the server; what players and hosts typed comes back intact.
TEST(ArenaRoom, QuotesBackslashesAndJapaneseSurviveTheSnapshot) {
  TestServer srv;
  // Quotes and backslashes must be escaped in the JSON text, while the Japanese characters and the
  // closing tag must come back unchanged.
  const std::string comment = R"(say "hi" \ 部屋 </script>)";
  std::string room = srv.create_room({{"room_comment", comment}});
  // The player id comes from the client too, so it gets the same treatment: a quote, a backslash,
  // an accented letter and a slash.
  const std::string id = "p\"\\é/1";
  WsClient c(srv, room, id);
  c.join("Q&A!");
  c.expect("ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(c.snapshot.at("settings").at("room_comment"), comment.c_str());
  EXPECT_EQ(c.snapshot.at("host_player_id"), id.c_str());
  EXPECT_EQ(c.snapshot.at("players").at(0).at("display_name"), "Q&A!");
  // Asks for the snapshot a second time by another message, so the text is checked in the answer
  // to STATE_GET as well as after a join.
  c.send("STATE_GET");
  EXPECT_EQ(c.expect("STATE_SNAPSHOT").at("room_state_snapshot").at("players").at(0).at("player_id"), id.c_str());
}

// A frame whose first bytes came in must be complete within 5 s of the server's clock; the
// socket is closed otherwise. Frames that complete in time are served as usual.
TEST(ArenaRoom, AHalfSentFrameIsDroppedAfterItsDeadline) {
  TestServer srv;
  std::string room = srv.create_room();
  WsClient c(srv, room, "p1");
  c.join("P1");
  c.expect("ROOM_JOIN_ACCEPTED");
  // A masked text frame (mask 0, so the payload stays as it is) carrying PING.
  std::string payload = R"({"type":"PING"})";
  // The header is six bytes: a final text frame, the mask bit with the length, and four mask bytes
  // of zero. The payload is 15 bytes, which fits the short form of the length, so the frame is 21
  // bytes.
  std::string frame{'\x81', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  frame += payload;
  // Writes go to the socket beneath the WebSocket stream, because the stream itself sends whole
  // frames and could not leave one half done.
  auto& sock = c.stream().next_layer();
  // Asks the server up to 5,000 times, a millisecond apart, whether it holds part of a frame. The
  // question runs through call() because the count belongs to the server's own thread of work.
  auto server_holds_part_of_a_frame = [&] {
    for (int i = 0; i < 5000; ++i) {
      std::size_t n = 0;
      srv.server->call([&] { n = srv.server->sockets_mid_frame(); });
      if (n == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  // Moves the clock and then runs the check itself, so the outcome does not depend on when the
  // server would next look.
  auto check = [&](Millis advance) {
    srv.clock->advance(advance);
    srv.server->call([&] { srv.server->check_frame_deadlines(); });
  };

  // Five bytes are the header without its last mask byte, so not even the header is complete.
  asio::write(sock, asio::buffer(frame.substr(0, 5)));
  ASSERT_TRUE(server_holds_part_of_a_frame());
  // One millisecond short of the deadline, so the connection must still be open and the rest of
  // the frame must complete the PING.
  check(4'999);
  asio::write(sock, asio::buffer(frame.substr(5)));
  c.expect("PONG");

  // A whole message is no longer pending, however long the client then stays silent.
  asio::write(sock, asio::buffer(frame));
  c.expect("PONG");
  // Twelve times the limit passes with no frame begun, and the connection still answers: the
  // deadline belongs to a started frame and not to silence.
  check(60'000);
  asio::write(sock, asio::buffer(frame));
  c.expect("PONG");

  // The server must be seen to hold the part before the clock moves; otherwise the deadline would
  // count from the later time and the check would find nothing due.
  asio::write(sock, asio::buffer(frame.substr(0, 5)));
  ASSERT_TRUE(server_holds_part_of_a_frame());
  check(5'000);
  // The read fails because the server has closed the socket; the PING was never complete, so there
  // is no PONG to read first.
  EXPECT_THROW(c.read(), beast::system_error);
}

// The rest of a frame may come in the same read as the message before it: the deadline then
// starts with that read, though the stream has the part buffered and asks the socket for no
// more until the client sends again. So does a message left without its last fragment.
TEST(ArenaRoom, APartLeftBehindAWholeMessageHasADeadline) {
  std::string payload = R"({"type":"PING"})";
  std::string whole{'\x81', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  whole += payload;
  // The first byte lacks the final bit, so this is a complete frame of an unfinished message. The
  // full PING text is there, and still no answer may come until a last fragment arrives.
  std::string first_fragment{'\x01', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  first_fragment += payload;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a message and the first bytes of the next frame", whole + whole.substr(0, 5)},
      {"a message and a first fragment", whole + first_fragment},
  };
  // Each case gets its own server, so the count of sockets holding a part is not affected by the
  // case before.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TestServer srv;
    std::string room = srv.create_room();
    WsClient c(srv, room, "p1");
    c.join("P1");
    c.expect("ROOM_JOIN_ACCEPTED");
    // One write of 26 or 42 bytes, so that the part can reach the server together with the whole
    // message.
    asio::write(c.stream().next_layer(), asio::buffer(k.bytes));
    // The complete message is answered normally; what remains after it is what the deadline
    // applies to.
    c.expect("PONG");
    std::size_t held = 0;
    // Waits in real time until the server reports the part, since the clock may be moved only
    // after the deadline has started.
    for (int i = 0; i < 5000 && held == 0; ++i) {
      srv.server->call([&] { held = srv.server->sockets_mid_frame(); });
      if (held == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(held, 1u);
    // Nothing more has been sent, so reaching the limit must close the connection although the
    // stream is not asking the socket for data.
    srv.clock->advance(5'000);
    srv.server->call([&] { srv.server->check_frame_deadlines(); });
    EXPECT_THROW(c.read(), beast::system_error);
  }
}
