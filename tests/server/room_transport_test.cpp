// The room's messages through the real server where one command changes the room several
// times: each message shows the room as it stood when it happened, in the order it happened.
#include "room_test_support.hpp"

using namespace arena_test;

TEST(ArenaRoomTransport, EachMessageShowsTheRoomAsItStoodThen) {
  TestServer srv;
  Table t(srv, {{"max_players", 2}}, {{"h", "H"}, {"g", "G"}});
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t[1].expect("ROUND_BEGIN");
  t[1].expect("ROOM_UPDATED");
  srv.advance(6'000);

  t.submit(0, 0, "SP::ANOTHER::alpha", 900);
  EXPECT_EQ(t[1].expect("PLAYER_ROUND_CONFIRMED").at("player_id"), "h");
  t[1].expect("ROOM_UPDATED");
  // The round's last result: the room with the round complete, then the round's end and the
  // next round's beginning, then the room in the next round.
  t.submit(1, 0, "SP::ANOTHER::alpha", 800);
  EXPECT_EQ(t[1].expect("PLAYER_ROUND_CONFIRMED").at("player_id"), "g");
  std::vector<std::string> order;
  std::vector<json::object> rooms;
  for (int i = 0; i < 4; ++i) {
    auto m = t[1].read();
    order.emplace_back(m.at("type").as_string());
    if (order.back() == "ROOM_UPDATED") rooms.push_back(t[1].snapshot);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ROOM_UPDATED", "ROUND_ENDED", "ROUND_BEGIN", "ROOM_UPDATED"}));
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].at("current_round").at("round_index"), 0);
  EXPECT_EQ(rooms[0].at("current_round").at("confirmed").as_array().size(), 2u);
  EXPECT_EQ(rooms[1].at("current_round").at("round_index"), 1);
  EXPECT_EQ(rooms[1].at("current_round").at("confirmed").as_array().size(), 0u);

  // A room that closes shows its members still connected, then closes their connections.
  t[0].send("ROOM_LEAVE");
  EXPECT_EQ(t[1].expect("ROOM_CLOSED").at("close_reason"), "HOST_ABORTED");
  t[1].expect("ROOM_UPDATED");
  EXPECT_EQ(t[1].snapshot.at("room_state"), "CLOSED");
  EXPECT_EQ(player_of(t[1].snapshot.at("players").as_array(), "g").at("connected"), true);
  beast::error_code ec;
  beast::flat_buffer buf;
  while (!ec) t[1].stream().read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(t[1].stream().reason().reason, "Room closed.");
}
