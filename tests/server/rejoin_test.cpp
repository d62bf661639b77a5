// A member who comes back into a room (a reconnect, or the app started again with the seat's
// token) through the real server: what it is sent of a match under way, and how the room
// shows members who go and the host who takes over.
#include <set>

#include "room_test_support.hpp"

using namespace arena_test;

namespace {

struct Message {
  std::string type;
  json::object payload;
  bool operator==(const Message&) const = default;
};

// Everything this connection was sent up to now (the server answers PING in order).
std::vector<Message> drain(WsClient& c) {
  c.send("PING");
  std::vector<Message> out;
  for (;;) {
    auto v = c.read();
    std::string type(v.at("type").as_string());
    if (type == "PONG") return out;
    out.push_back({type, v.at("payload").as_object()});
  }
}

// Every member's own messages are handled, then the host's whole stream is read.
std::vector<Message> settle_and_drain_host(Table& t) {
  for (std::size_t i = 1; i < t.c.size(); ++i) t[i].sync();
  return drain(t[0]);
}

std::vector<Message> of_types(const std::vector<Message>& messages, std::set<std::string> types) {
  std::vector<Message> out;
  for (const auto& m : messages)
    if (types.contains(m.type)) out.push_back(m);
  return out;
}

std::vector<std::string> types_of(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.type);
  return out;
}

const std::set<std::string> kRoundResults{"PLAYER_ROUND_CONFIRMED", "ROUND_ENDED"};

// The messages a member who came back got: ROOM_JOIN_ACCEPTED first, ROOM_UPDATED last,
// returned without those two.
std::vector<Message> between_join_and_update(const std::vector<Message>& got) {
  EXPECT_GE(got.size(), 2u);
  if (got.size() < 2) return {};
  EXPECT_EQ(got.front().type, "ROOM_JOIN_ACCEPTED");
  EXPECT_EQ(got.back().type, "ROOM_UPDATED");
  return {got.begin() + 1, got.end() - 1};
}

const json::object& snapshot_of(const Message& m) { return m.payload.at("room_state_snapshot").as_object(); }

void skip(Table& t, std::size_t i, int round) {
  t[i].send("SKIP_SELF",
            {{"request_id", "skip-" + std::to_string(round)}, {"round_index", round}, {"reason", "OTHER"}});
}

// Drops member i's connection and opens a new one for it with the seat's token, as a client
// does on a reconnect or when started again; returns everything the new connection got.
std::vector<Message> come_back(Table& t, std::size_t i, const std::string& name) {
  std::string token = t[i].member_token, id = t[i].player_id();
  t[i].drop();
  t[0].await_connected(id, false);
  for (auto& c : t.c)
    if (c.get() != t.c[i].get()) c->sync();
  t.c[i] = std::make_unique<WsClient>(t.srv, t.room, id);
  t[i].join(name, std::nullopt, token);
  return drain(t[i]);
}

}  // namespace

TEST(ArenaRejoin, AMemberBackMidMatchGetsTheEndedRoundsThenTheCurrentOnesConfirmations) {
  TestServer srv;
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"a", "A"}, {"b", "B"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.pick(2, "SP::NORMAL::golf");
  std::vector<Message> live = settle_and_drain_host(t);

  // Round 0: two results and a skip; round 1: one result so far.
  t.submit(0, 0, t.expected(0), 1500);
  t.submit(1, 0, t.expected(0), 1400);
  skip(t, 2, 0);
  auto more = settle_and_drain_host(t);
  live.insert(live.end(), more.begin(), more.end());
  t.submit(2, 1, t.expected(1), 1300);
  more = settle_and_drain_host(t);
  live.insert(live.end(), more.begin(), more.end());
  const auto sent_live = of_types(live, kRoundResults);
  ASSERT_EQ(types_of(sent_live), (std::vector<std::string>{"PLAYER_ROUND_CONFIRMED", "PLAYER_ROUND_CONFIRMED",
                                                           "PLAYER_ROUND_CONFIRMED", "ROUND_ENDED",
                                                           "PLAYER_ROUND_CONFIRMED"}));

  auto got = come_back(t, 1, "A");
  // Right after ROOM_JOIN_ACCEPTED: the same payloads, in the same order, as sent live.
  EXPECT_EQ(between_join_and_update(got), sent_live);
  EXPECT_EQ(snapshot_of(got.front()).at("room_state"), "PLAYING");
  // Only to the member who came back: the others see the room change, nothing more.
  EXPECT_EQ(types_of(drain(t[0])), std::vector<std::string>{"ROOM_UPDATED"});
  EXPECT_EQ(types_of(drain(t[2])), std::vector<std::string>{"ROOM_UPDATED"});

  // Back again at once: the same again (the client takes repeats as one).
  EXPECT_EQ(between_join_and_update(come_back(t, 1, "A")), sent_live);
}

TEST(ArenaRejoin, AMemberBackBeforeAnyResultGetsNothingMore) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
  EXPECT_EQ(types_of(come_back(t, 1, "G")), (std::vector<std::string>{"ROOM_JOIN_ACCEPTED", "ROOM_UPDATED"}));
  t[1].send("READY_SET", {{"ready", true}});  // a guest back in the lobby readies again
  t.sync_all();
  t.start();
  EXPECT_EQ(types_of(come_back(t, 1, "G")), (std::vector<std::string>{"ROOM_JOIN_ACCEPTED", "ROOM_UPDATED"}));
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.sync_all();
  // Playing, nothing confirmed yet.
  auto got = come_back(t, 1, "G");
  EXPECT_EQ(types_of(got), (std::vector<std::string>{"ROOM_JOIN_ACCEPTED", "ROOM_UPDATED"}));
  EXPECT_EQ(snapshot_of(got.front()).at("room_state"), "PLAYING");
}

TEST(ArenaRejoin, AMemberWhoMissedTheResultGetsItOnComingBack) {
  TestServer srv;  // a public room: the match is rated, and each member has its own figures
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  std::vector<Message> live = settle_and_drain_host(t);
  t.submit(0, 0, t.expected(0), 1500);
  t.submit(1, 0, t.expected(0), 1400);
  auto more = settle_and_drain_host(t);
  live.insert(live.end(), more.begin(), more.end());

  // The guest's last result goes in (it wins on EX), then its connection drops before the
  // match is decided.
  t.submit(1, 1, t.expected(1), 1500);
  more = settle_and_drain_host(t);
  live.insert(live.end(), more.begin(), more.end());
  std::string token = t[1].member_token;
  t[1].drop();
  t[0].await_connected("g", false);
  t.submit(0, 1, t.expected(1), 1200);
  // The result waits for its ratings' commit: read until it is out.
  json::object host_result;
  while (host_result.empty()) {
    auto v = t[0].read();
    Message m{std::string(v.at("type").as_string()), v.at("payload").as_object()};
    if (m.type == "RESULT_READY") host_result = m.payload;
    live.push_back(std::move(m));
  }
  more = drain(t[0]);
  ASSERT_FALSE(more.empty());
  ASSERT_EQ(snapshot_of(more.back()).at("result_ready"), true);
  const auto sent_live = of_types(live, kRoundResults);
  ASSERT_EQ(sent_live.size(), 6u);  // two confirmations and the end of each round

  t.c[1] = std::make_unique<WsClient>(srv, t.room, "g");
  t[1].join("G", std::nullopt, token);
  auto got = drain(t[1]);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(snapshot_of(got.front()).at("room_state"), "RESULT");
  EXPECT_EQ(snapshot_of(got.front()).at("result_ready"), true);
  auto between = between_join_and_update(got);
  ASSERT_FALSE(between.empty());
  // Every round's results as they were sent live, then the result.
  EXPECT_EQ(std::vector<Message>(between.begin(), between.end() - 1), sent_live);
  ASSERT_EQ(between.back().type, "RESULT_READY");
  const auto& mine = between.back().payload;
  // The summary every member has, with the guest's own rating figures at the top.
  EXPECT_EQ(mine.at("per_player"), host_result.at("per_player"));
  EXPECT_EQ(mine.at("per_round"), host_result.at("per_round"));
  const json::object* own = nullptr;
  for (const auto& p : mine.at("per_player").at("players").as_array())
    if (p.at("player_id") == "g") own = &p.as_object();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(mine.at("summary").at("is_rated"), true);
  for (const char* k : {"rating_before", "rating_after", "rating_delta"})
    EXPECT_EQ(mine.at("summary").at(k), own->at(k)) << k;
  EXPECT_NE(mine.at("summary").at("rating_delta"), host_result.at("summary").at("rating_delta"));
  json::object summary = mine.at("summary").as_object(), host_summary = host_result.at("summary").as_object();
  for (const char* k : {"rating_before", "rating_after", "rating_delta"}) {
    summary.erase(k);
    host_summary.erase(k);
  }
  EXPECT_EQ(summary, host_summary);
  // Only the member who came back gets it again.
  EXPECT_EQ(types_of(drain(t[0])), std::vector<std::string>{"ROOM_UPDATED"});

  // Back in the lobby the result is gone with the match: nothing to catch up on.
  t[0].send("RETURN_TO_LOBBY", {{"request_id", "back"}});
  t.sync_all();
  ASSERT_EQ(t[0].snapshot.at("room_state"), "LOBBY");
  EXPECT_EQ(types_of(come_back(t, 1, "G")), (std::vector<std::string>{"ROOM_JOIN_ACCEPTED", "ROOM_UPDATED"}));
}

TEST(ArenaRejoin, AMemberWhoLeavesTheResultStaysWithItsResultsUntilTheLobby) {
  TestServer srv;
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"a", "A"}, {"b", "B"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.pick(2, "SP::NORMAL::golf");
  t.sync_all();
  for (int round = 0; round < 3; ++round) {
    std::string chart = t.expected(round);
    for (std::size_t i = 0; i < 3; ++i) t.submit(i, round, chart, 1000 + 100 * static_cast<int>(i));
    t.sync_all();
  }
  while (!contains(t[0].types, "RESULT_READY")) t[0].read();  // out once its ratings are committed
  t.sync_all();
  ASSERT_EQ(t[0].snapshot.at("room_state"), "RESULT");

  auto consistent = [](const json::object& snap) {
    std::set<std::string> listed;
    for (const auto& p : snap.at("players").as_array()) listed.emplace(p.at("player_id").as_string());
    for (const auto& c : snap.at("current_round").at("confirmed").as_array())
      EXPECT_TRUE(listed.contains(std::string(c.at("player_id").as_string()))) << c.at("player_id");
  };
  // A guest leaves, then the host: each stays listed as a member that left; the seat passes on.
  t[2].send("ROOM_LEAVE");
  t[0].expect("ROOM_UPDATED");
  consistent(t[0].snapshot);
  const auto& b = player_of(t[0].snapshot.at("players").as_array(), "b");
  EXPECT_EQ(b.at("connected"), false);
  EXPECT_FALSE(b.at("left_at").is_null());
  EXPECT_TRUE(b.at("rejoin_until").is_null());
  t[0].send("ROOM_LEAVE");
  t[0].sync();
  t[1].sync();
  consistent(t[1].snapshot);
  EXPECT_EQ(t[1].snapshot.at("host_player_id"), "a");
  EXPECT_EQ(t[1].snapshot.at("players").as_array().size(), 3u);
  // The new host shows ready and takes the room back to the lobby, where those who left are gone.
  EXPECT_EQ(player_of(t[1].snapshot.at("players").as_array(), "a").at("ready"), true);
  t[1].send("RETURN_TO_LOBBY", {{"request_id", "back"}});
  t[1].expect("ROOM_UPDATED");
  EXPECT_EQ(t[1].snapshot.at("room_state"), "LOBBY");
  ASSERT_EQ(t[1].snapshot.at("players").as_array().size(), 1u);
  EXPECT_EQ(t[1].snapshot.at("players").at(0).at("player_id"), "a");
}

TEST(ArenaRejoin, ANewHostIsReadyWithoutSayingSo) {
  TestServer srv;
  // No guest has readied; the host leaves and the earliest joined takes over.
  Table t(srv, {{"max_players", 3}}, {{"h", "H"}, {"g1", "B"}, {"g2", "A"}}, /*ready=*/false);
  ASSERT_EQ(player_of(t[0].snapshot.at("players").as_array(), "g1").at("ready"), false);
  t[0].send("ROOM_LEAVE");
  t[1].expect("ROOM_UPDATED");
  const auto& players = t[1].snapshot.at("players").as_array();
  EXPECT_EQ(t[1].snapshot.at("host_player_id"), "g1");
  EXPECT_EQ(player_of(players, "g1").at("role"), "HOST");
  EXPECT_EQ(player_of(players, "g1").at("ready"), true);
  EXPECT_EQ(player_of(players, "g2").at("ready"), false);
  // The new host never sends READY_SET; once the guest is ready the match starts.
  t[2].send("READY_SET", {{"ready", true}});
  t.c.erase(t.c.begin());
  t.sync_all();
  t.start();
}
