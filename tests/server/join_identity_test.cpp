// A join's proof of its player id, through the real server: every connection opens with its
// own challenge, the first proof of an id binds the id to its key on disk, and nobody joins
// under a bound id without a proof by that key, on this connection's challenge.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <sstream>

#include "room_test_support.hpp"
#include "test_postgres.hpp"

using namespace arena_test;
namespace arena = corvana::arena;

namespace {

std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  std::size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0)
    throw std::runtime_error("bad hex in the cases");
  out.resize(len);
  return out;
}

int rating_of(TestServer& srv, const std::string& player_id, const std::string& series = "ARENA_SP") {
  int r = 0;
  srv.server->call([&] { r = srv.server->hub().store()->rating(player_id, series); });
  return r;
}

// Runs SQL on the server's database from a connection of the test's own.
void run_sql(TestServer& srv, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((srv.config.data_dir + "/arena.sqlite3").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// A two-player match in a PUBLIC room (ARENA, SP), won by the first player.
void play_match(TestServer& srv, const std::vector<Player>& players) {
  Table t(srv, {{"max_players", 2}, {"level_filter", "LV12"}}, players);
  t.start();
  t.pick(0, "SP::ANOTHER::alpha");
  t.pick(1, "SP::ANOTHER::bravo");
  t.sync_all();
  for (int round = 0; round < 2; ++round) {
    std::string k = t.expected(round);
    t.submit(0, round, k, 2000);
    t.submit(1, round, k, 1000);
    t[0].expect("ROUND_ENDED");
  }
  t[0].expect("RESULT_READY");
  t[1].expect("RESULT_READY");
}

}  // namespace

// The table of signed joins the client's tests run as well (tests/cases/join_identity.json).
TEST(JoinIdentity, TheSharedCasesOfSignedJoins) {
  std::ifstream in(CORVANA_JOIN_IDENTITY_CASES);
  std::stringstream text;
  text << in.rdbuf();
  const json::object doc = json::parse(text.str()).as_object();
  EXPECT_EQ(doc.at("message_prefix"), std::string(arena::kJoinProofPrefix).c_str());
  const auto& cases = doc.at("cases").as_array();
  ASSERT_FALSE(cases.empty());
  std::set<bool> outcomes;
  for (const auto& v : cases) {
    const auto& c = v.as_object();
    SCOPED_TRACE(std::string(c.at("name").as_string()));
    const std::string room(c.at("room_id").as_string()), player(c.at("player_id").as_string()),
        challenge(c.at("challenge").as_string()), key(c.at("public_key").as_string()),
        signature(c.at("signature").as_string());
    const bool valid = c.at("valid").as_bool();
    outcomes.insert(valid);
    std::string raw;
    EXPECT_EQ(arena::join_signature_valid(room, player, challenge, key, signature, &raw), valid);
    if (valid) {
      EXPECT_EQ(raw.size(), 32u);
    }
    // A case signed here is what its seed signs: the table holds real signatures.
    if (auto* seed = c.if_contains("seed")) {
      auto bytes = from_hex(seed->as_string());
      ASSERT_EQ(bytes.size(), crypto_sign_SEEDBYTES);
      unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
      crypto_sign_seed_keypair(pk, sk, bytes.data());
      EXPECT_EQ(base64url(pk, sizeof pk), key);
      const std::string message = arena::join_proof_message(room, player, challenge);
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
      EXPECT_EQ(base64url(sig, sizeof sig), signature);
    }
  }
  EXPECT_EQ(outcomes.size(), 2u) << "the table holds both valid and invalid joins";
}

// JOIN_CHALLENGE is each connection's first message: 32 random bytes, another on every
// connection, in the envelope of every server message.
TEST(JoinIdentity, EveryConnectionOpensWithItsOwnChallenge) {
  TestServer srv;
  std::string room = srv.create_room();
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    WsClient c(srv, room, "p" + std::to_string(i));
    ASSERT_EQ(c.types.size(), 1u);
    const auto first = json::parse(c.texts.front()).as_object();
    EXPECT_EQ(first.at("type"), "JOIN_CHALLENGE");
    EXPECT_EQ(first.at("room_id"), room.c_str());
    EXPECT_TRUE(first.at("server_time").is_string());
    unsigned char bytes[33];
    std::size_t len = 0;
    EXPECT_EQ(sodium_base642bin(bytes, sizeof bytes, c.challenge.data(), c.challenge.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    EXPECT_EQ(len, 32u);
    seen.insert(c.challenge);
  }
  EXPECT_EQ(seen.size(), 4u);
  // A connection to a room that does not exist gets one too: it learns of the lost room
  // from its join.
  WsClient lost(srv, "no-such-room", "p9");
  lost.join("P9");
  EXPECT_EQ(lost.expect("ROOM_JOIN_REJECTED").at("reason"), "ROOM_STATE_LOST");
}

// A bound id's owner plays on; a third client tries to join another room under that id.
// Each attempt is refused with its reason, changes nothing in that room, and leaves the
// owner's rating as it was.
TEST(JoinIdentity, NobodyJoinsUnderABoundIdWithoutItsKey) {
  TestServer srv;
  play_match(srv, {{"owner", "OWNER"}, {"rival", "RIVAL"}});
  const int owner_rating = rating_of(srv, "owner");
  ASSERT_EQ(owner_rating, 1512);

  Table target(srv, {{"max_players", 4}}, {{"host", "HOST"}});
  // The owner once joined this room and left it; its join, as anyone on the way saw it.
  WsClient owner_before(srv, target.room, "owner");
  owner_before.join("OWNER");
  owner_before.expect("ROOM_JOIN_ACCEPTED");
  const json::object captured = owner_before.key->identity(target.room, "owner", owner_before.challenge);
  owner_before.send("ROOM_LEAVE");
  target.sync_all();
  ASSERT_EQ(target[0].snapshot.at("players").as_array().size(), 1u);
  // Someone else's key, bound to its own id.
  WsClient other_owner(srv, srv.create_room(), "intruder");
  other_owner.join("INTR");
  other_owner.expect("ROOM_JOIN_ACCEPTED");

  struct Attempt {
    std::string what;
    std::function<void(WsClient&)> join;
    std::string reason;
  };
  const std::vector<Attempt> attempts{
      {"without a proof",
       [](WsClient& c) {
         c.key.reset();
         c.join("OWNER");
       },
       "IDENTITY_REQUIRED"},
      {"signed by a key bound to another id",
       [](WsClient& c) {
         c.key = PlayerKey::of("intruder");
         c.join("OWNER");
       },
       "IDENTITY_MISMATCH"},
      {"signed by a key never seen",
       [](WsClient& c) {
         c.key = PlayerKey::of("a fresh key");
         c.join("OWNER");
       },
       "IDENTITY_MISMATCH"},
      {"the owner's proof replayed on another connection",
       [&](WsClient& c) {
         c.send("ROOM_JOIN", {{"display_name", "OWNER"}, {"source", "inf_daken_counter"}, {"identity", captured}});
       },
       "IDENTITY_PROOF_INVALID"},
      {"another id's valid proof, sent under this id",
       [&](WsClient& c) {
         auto proof = PlayerKey::of("intruder").identity(target.room, "intruder", c.challenge);
         c.send("ROOM_JOIN", {{"display_name", "OWNER"}, {"source", "inf_daken_counter"}, {"identity", proof}});
       },
       "IDENTITY_PROOF_INVALID"},
      {"an identity that is not an object",
       [](WsClient& c) {
         c.send("ROOM_JOIN", {{"display_name", "OWNER"}, {"source", "inf_daken_counter"}, {"identity", "owner"}});
       },
       "IDENTITY_PROOF_INVALID"},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    WsClient c(srv, target.room, "owner");
    a.join(c);
    EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), a.reason.c_str());
    const std::size_t updates = target[0].types.size();
    target.sync_all();
    // The host read only the answers to its own PINGs: no update of the room.
    const std::vector<std::string> heard(target[0].types.begin() + static_cast<long>(updates), target[0].types.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"PONG", "PONG"}));
    EXPECT_EQ(target[0].snapshot.at("players").as_array().size(), 1u);
    EXPECT_EQ(rating_of(srv, "owner"), owner_rating);
  }

  // The owner itself gets in again, with its key on a new connection's challenge.
  WsClient owner(srv, target.room, "owner");
  owner.join("OWNER");
  owner.expect("ROOM_JOIN_ACCEPTED");
  target.sync_all();
  EXPECT_EQ(target[0].snapshot.at("players").as_array().size(), 2u);
}

// The challenge is good for the connection's first join only, whatever became of it.
TEST(JoinIdentity, AProofIsGoodForTheFirstJoinOfItsConnectionOnly) {
  TestServer srv;
  auto created = srv.post("/api/rooms", {{"visibility", "PRIVATE"}, {"join_code", "ABCD2345"}, {"mode", "ARENA"},
                                         {"win_metric", "SCORE"}, {"play_style", "SP"}, {"level_filter", "ANY"},
                                         {"room_comment", ""}, {"max_players", 4}});
  std::string room(created.body.at("room_id").as_string());
  WsClient c(srv, room, "p1");
  c.join("P1", "WRONG234");
  EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "JOIN_CODE_INVALID");
  c.join("P1", "ABCD2345");
  EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "IDENTITY_PROOF_INVALID");
  // The first join proved the id and bound it, though the room refused it: an unproven join
  // of the id is refused from now on.
  c.key.reset();
  c.join("P1", "ABCD2345");
  EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "IDENTITY_REQUIRED");
  WsClient fresh(srv, room, "p1");
  fresh.join("P1", "ABCD2345");
  fresh.expect("ROOM_JOIN_ACCEPTED");
}

// Joins without a proof (clients from before it) go on as before while the id is unbound;
// the first proof binds the id, from then on its joins need the proof.
TEST(JoinIdentity, AnUnboundIdJoinsUnprovenUntilItsFirstProof) {
  TestServer srv;
  std::string room = srv.create_room();
  WsClient old_client(srv, room, "p-old");
  old_client.key.reset();
  old_client.join("OLD");
  old_client.expect("ROOM_JOIN_ACCEPTED");
  std::optional<std::string> bound = std::string("?");
  srv.server->call([&] { bound = srv.server->hub().store()->bound_key("p-old"); });
  EXPECT_FALSE(bound);

  // The same player, updated, comes back to its seat with a proof: bound now.
  WsClient updated(srv, room, "p-old");
  updated.join("OLD", std::nullopt, old_client.member_token);
  updated.expect("ROOM_JOIN_ACCEPTED");
  srv.server->call([&] { bound = srv.server->hub().store()->bound_key("p-old"); });
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, std::string(reinterpret_cast<const char*>(updated.key->pk), sizeof updated.key->pk));

  WsClient unproven(srv, room, "p-old");
  unproven.key.reset();
  unproven.join("OLD", std::nullopt, updated.member_token);
  EXPECT_EQ(unproven.expect("ROOM_JOIN_REJECTED").at("reason"), "IDENTITY_REQUIRED");
}

// The binding is on disk: a server started again on the same data folder knows it.
TEST(JoinIdentity, ABindingSurvivesARestart) {
  const auto dir = std::filesystem::temp_directory_path() / ("arena-bindings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto on_dir = [&](arena::Config& c) { c.data_dir = dir.string(); };
  {
    TestServer first(on_dir);
    WsClient c(first, first.create_room(), "keeper");
    c.join("KEEP");
    c.expect("ROOM_JOIN_ACCEPTED");
  }
  TestServer again(on_dir);
  const std::string room = again.create_room();
  const struct {
    const char* what;
    std::optional<PlayerKey> key;
    const char* reason;  // null: accepted
  } cases[] = {
      {"without a proof", std::nullopt, "IDENTITY_REQUIRED"},
      {"another key", PlayerKey::of("not the keeper"), "IDENTITY_MISMATCH"},
      {"the keeper's key", PlayerKey::of("keeper"), nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    WsClient c(again, room, "keeper");
    c.key = k.key;
    c.join("KEEP");
    if (k.reason) {
      EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), k.reason);
    } else {
      c.expect("ROOM_JOIN_ACCEPTED");
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A binding that cannot be written refuses the join rather than let the id in unbound.
TEST(JoinIdentity, ABindingTheStoreCannotWriteRefusesTheJoin) {
  TestServer srv;
  Table t(srv, {{"max_players", 4}}, {{"host", "HOST"}});
  run_sql(srv,
          "CREATE TRIGGER refuse_bindings BEFORE INSERT ON identity_bindings"
          " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  WsClient c(srv, t.room, "newcomer");
  c.join("NEW");
  EXPECT_EQ(c.expect("ROOM_JOIN_REJECTED").at("reason"), "IDENTITY_STORE_FAILED");
  t.sync_all();
  EXPECT_EQ(t[0].snapshot.at("players").as_array().size(), 1u);

  run_sql(srv, "DROP TRIGGER refuse_bindings");
  WsClient retry(srv, t.room, "newcomer");
  retry.join("NEW");
  retry.expect("ROOM_JOIN_ACCEPTED");
  std::optional<std::string> bound;
  srv.server->call([&] { bound = srv.server->hub().store()->bound_key("newcomer"); });
  EXPECT_TRUE(bound);
}

// A join waits for its id's binding off the event loop: while the binding cannot be written
// (another session of the database holds a binding of the same id, uncommitted), the other
// members' messages are answered, and the joining connection's next message is handled
// after its join, in order.
TEST(JoinIdentityPostgres, AJoinWaitingForItsBindingHoldsNoOtherConnection) {
  const std::string database = fresh_postgres_database();
  TestServer srv([&](arena::Config& c) { c.database = database; });
  Table t(srv, {{"max_players", 4}}, {{"host", "HOST"}});
  PGconn* blocker = PQconnectdb(database.c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK) << PQerrorMessage(blocker);
  for (const char* sql : {"BEGIN",
                          "INSERT INTO identity_bindings (player_id, public_key, bound_at)"
                          " VALUES ('newcomer', '\\x00', 'held')"}) {
    PGresult* r = PQexec(blocker, sql);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(blocker);
    PQclear(r);
  }

  WsClient c(srv, t.room, "newcomer");
  c.join("NEW");
  c.send("READY_SET", {{"ready", true}});
  // The newcomer's binding waits for the other session; the host is answered meanwhile.
  t[0].sync();
  EXPECT_EQ(t[0].snapshot.at("players").as_array().size(), 1u);

  PGresult* r = PQexec(blocker, "ROLLBACK");
  PQclear(r);
  PQfinish(blocker);
  c.expect("ROOM_JOIN_ACCEPTED");
  while (true) {
    const json::object update = t[0].expect("ROOM_UPDATED");
    const auto& players = update.at("room_state_snapshot").at("players").as_array();
    if (players.size() == 2 && player_of(players, "newcomer").at("ready") == true) break;
  }
  EXPECT_EQ(std::count(c.types.begin(), c.types.end(), "ERROR"), 0);
}

// Ratings are kept for proven ids only: a match is rated among the members who proved their
// id when they last joined, the others' standing counts but their ratings are not touched,
// and with fewer than two proven the match is not rated.
TEST(JoinIdentity, OnlyProvenMembersAreRated) {
  struct Case {
    std::string what;
    std::vector<Player> players;                       // in finishing order: the first wins
    std::map<std::string, std::optional<int>> after;  // nullopt: no rating change
  };
  const std::vector<Case> cases{
      {"all three proven",
       {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}},
       {{"a1", 1512}, {"b1", 1500}, {"c1", 1488}}},
      {"the runner-up unproven: the others are rated against each other",
       {{"a2", "A"}, {"b2", "B", false}, {"c2", "C"}},
       {{"a2", 1512}, {"b2", std::nullopt}, {"c2", 1488}}},
      {"one proven of two: not rated", {{"a3", "A"}, {"b3", "B", false}}, {{"a3", std::nullopt}, {"b3", std::nullopt}}},
  };
  const std::vector<std::string> charts{"SP::ANOTHER::alpha", "SP::ANOTHER::bravo", "SP::LEGGENDARIA::charlie"};
  TestServer srv;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Table t(srv, {{"max_players", 4}, {"level_filter", "LV12"}}, k.players);
    t.start();
    for (std::size_t i = 0; i < t.c.size(); ++i) t.pick(i, charts[i]);
    t.sync_all();
    for (int round = 0; round < static_cast<int>(t.c.size()); ++round) {
      std::string chart = t.expected(round);
      for (std::size_t i = 0; i < t.c.size(); ++i) t.submit(i, round, chart, 3000 - 500 * static_cast<int>(i));
      t[0].expect("ROUND_ENDED");
    }
    for (std::size_t i = 0; i < t.c.size(); ++i) {
      const std::string& id = k.players[i].id;
      const auto result = t[i].expect("RESULT_READY");
      const auto& summary = result.at("summary");
      const auto& want = k.after.at(id);
      EXPECT_EQ(summary.at("is_rated"), want.has_value()) << id;
      if (want) {
        EXPECT_EQ(summary.at("rating_after"), *want) << id;
        EXPECT_TRUE(summary.at("rated_block_reason").is_null()) << id;
      } else {
        EXPECT_TRUE(summary.at("rating_after").is_null()) << id;
        EXPECT_EQ(summary.at("rated_block_reason"), "identity_unproven") << id;
      }
      for (const auto& [pid, after] : k.after) {
        const auto& p = player_of(result.at("per_player").at("players").as_array(), pid);
        if (after) {
          EXPECT_EQ(p.at("rating_after"), *after) << pid;
        } else {
          EXPECT_TRUE(p.at("rating_after").is_null()) << pid;
        }
      }
    }
    // The store holds what the members were told, and nothing for the unproven.
    srv.advance(0);
    for (const auto& [pid, after] : k.after) EXPECT_EQ(rating_of(srv, pid), after.value_or(1500)) << pid;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((srv.config.data_dir + "/arena.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM rating_history WHERE player_id IN ('b2', 'a3', 'b3')", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
