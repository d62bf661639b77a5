// The store's contract, run against both kinds: the SQLite file and a PostgreSQL database (on
// the test run's cluster, see test_postgres.hpp). Then what only a shared database has: two
// servers rating the same player at the same time, and a connection the database drops.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "store.hpp"
#include "test_postgres.hpp"

using corvana::arena::RatedMatch;
using corvana::arena::RatingChange;
using corvana::arena::Store;

namespace {

// One database of either kind: stores opened on it, and numbers read out of it with SQL that
// both understand.
class Database {
 public:
  virtual ~Database() = default;
  virtual std::unique_ptr<Store> open() = 0;
  // The first column of the first row, -1 when there is no row.
  virtual long long number(const std::string& sql) = 0;
};

class SqliteDatabase : public Database {
 public:
  SqliteDatabase() {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~SqliteDatabase() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::unique_ptr<Store> open() override { return corvana::arena::open_sqlite_store(path_); }
  long long number(const std::string& sql) override {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error(sql + ": " + msg);
    }
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

 private:
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("arena-store-test-" + std::to_string(::getpid()));
  std::string path_ = (dir_ / "arena.sqlite3").string();
};

class PostgresDatabase : public Database {
 public:
  std::unique_ptr<Store> open() override { return corvana::arena::open_postgres_store(conninfo); }
  long long number(const std::string& sql) override { return arena_test::postgres_number(conninfo, sql); }
  std::string conninfo = arena_test::fresh_postgres_database();
};

// A match the first player wins: 16 points from the loser, give or take a quarter of the
// difference between them (at least 1), so each match's change depends on the ratings it
// starts from.
RatedMatch duel(const std::string& series, const std::string& room, const std::string& at, const std::string& winner,
                const std::string& loser) {
  return {series, room, at, {winner, loser}, [winner, loser](const std::map<std::string, int>& before) {
            int w = before.at(winner), l = before.at(loser), delta = std::max(1, 16 + (l - w) / 4);
            return std::vector<RatingChange>{{winner, w, w + delta}, {loser, l, l - delta}};
          }};
}

RatedMatch duel(const std::string& room, const std::string& winner, const std::string& loser) {
  return duel("ARENA_SP", room, "2026-01-01T00:00:00.000Z", winner, loser);
}

enum class Kind { Sqlite, Postgres };

class StoreContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Sqlite)
      db = std::make_unique<SqliteDatabase>();
    else
      db = std::make_unique<PostgresDatabase>();
  }
  std::unique_ptr<Database> db;
};

void expect_change(const RatingChange& c, const std::string& player, int before, int after) {
  EXPECT_EQ(c.player_id, player);
  EXPECT_EQ(c.before, before) << player;
  EXPECT_EQ(c.after, after) << player;
}

}  // namespace

TEST_P(StoreContract, RatesEachMatchOfABatchFromTheRatingsTheOnesBeforeItLeft) {
  auto store = db->open();
  auto changes = store->commit_matches({duel("ARENA_SP", "room-1", "2026-01-01T00:00:00.000Z", "a", "b"),
                                        duel("ARENA_SP", "room-2", "2026-01-01T00:10:00.000Z", "a", "c")});
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_EQ(changes[0].size(), 2u);
  ASSERT_EQ(changes[1].size(), 2u);
  expect_change(changes[0][0], "a", 1500, 1516);
  expect_change(changes[0][1], "b", 1500, 1484);
  expect_change(changes[1][0], "a", 1516, 1528);  // 16 - 16 / 4: from the first match's result
  expect_change(changes[1][1], "c", 1500, 1488);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1528);
  EXPECT_EQ(store->rating("b", "ARENA_SP"), 1484);
  EXPECT_EQ(store->rating("nobody", "ARENA_SP"), Store::kInitialRating);

  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'a' AND series = 'ARENA_SP'"), 2);
  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'c' AND series = 'ARENA_SP'"), 1);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM ratings WHERE player_id = 'a' AND updated_at = '2026-01-01T00:10:00.000Z'"), 1);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history"), 4);
  EXPECT_EQ(db->number("SELECT rating_before FROM rating_history WHERE room_id = 'room-2' AND player_id = 'a'"), 1516);
  EXPECT_EQ(db->number("SELECT rating_after FROM rating_history WHERE room_id = 'room-2' AND player_id = 'a'"), 1528);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history WHERE room_id = 'room-1' AND series = 'ARENA_SP'"
                       " AND at = '2026-01-01T00:00:00.000Z'"),
            2);

  // A later batch starts from what the first committed.
  auto next = store->commit_matches({duel("room-3", "b", "a")});
  ASSERT_EQ(next.size(), 1u);
  expect_change(next[0][0], "b", 1484, 1484 + 27);  // 16 + (1528 - 1484) / 4
  expect_change(next[0][1], "a", 1528, 1528 - 27);
  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'a' AND series = 'ARENA_SP'"), 3);
  EXPECT_TRUE(store->commit_matches({}).empty());
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history"), 6);
}

TEST_P(StoreContract, KeepsEachSeriesApart) {
  auto store = db->open();
  auto changes = store->commit_matches({duel("ARENA_SP", "room-1", "2026-01-01T00:00:00.000Z", "a", "b"),
                                        duel("BPL_DP", "room-2", "2026-01-01T00:00:00.000Z", "b", "a")});
  ASSERT_EQ(changes.size(), 2u);
  expect_change(changes[1][0], "b", 1500, 1516);  // not from b's ARENA_SP rating
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1516);
  EXPECT_EQ(store->rating("a", "BPL_DP"), 1484);
  EXPECT_EQ(store->rating("a", "BPL_SP"), Store::kInitialRating);
  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'a' AND series = 'BPL_DP'"), 1);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM ratings"), 4);
}

TEST_P(StoreContract, KeepsPlayerIdsAsTheyAre) {
  // Quotes, backslashes, braces, commas and NULL: what SQL or an array literal would read as its own.
  const std::string quoted = "it's \"x\" \\", listed = "{a,b} NULL", plain = "NULL";
  auto store = db->open();
  store->commit_matches({duel("room-1", quoted, listed), duel("room-2", plain, quoted)});
  EXPECT_EQ(store->rating(quoted, "ARENA_SP"), 1516 - 20);  // won 16, then lost 16 + 16 / 4
  EXPECT_EQ(store->rating(listed, "ARENA_SP"), 1484);
  EXPECT_EQ(store->rating(plain, "ARENA_SP"), 1520);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), Store::kInitialRating);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM ratings"), 3);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history WHERE player_id = 'NULL'"), 1);
}

TEST_P(StoreContract, KeepsNothingOfABatchThatFails) {
  auto store = db->open();
  store->commit_matches({duel("room-0", "x", "y")});
  RatedMatch broken = duel("room-2", "a", "c");
  broken.rate = [](const std::map<std::string, int>&) -> std::vector<RatingChange> {
    throw std::runtime_error("cannot rate this match");
  };
  EXPECT_THROW(store->commit_matches({duel("room-1", "a", "b"), duel("room-1b", "x", "b"), broken}),
               std::runtime_error);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), Store::kInitialRating);
  EXPECT_EQ(store->rating("x", "ARENA_SP"), 1516);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history"), 2);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM ratings"), 2);
  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'x'"), 1);

  // The store goes on: the same matches without the broken one commit.
  auto changes = store->commit_matches({duel("room-1", "a", "b")});
  expect_change(changes.at(0).at(0), "a", 1500, 1516);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM rating_history"), 4);
}

TEST_P(StoreContract, KeepsFeedbackAsSent) {
  auto store = db->open();
  EXPECT_EQ(store->feedback_count(), 0);
  // Text that would end the statement if it were pasted into the SQL.
  const std::string title = "it's broken'); DROP TABLE feedback; -- ダメ";
  long long first = store->add_feedback("2026-01-01T00:00:00.000Z", "bug", title, R"({"text":"a \"quote\""})",
                                        R"({"version":"1.0.0"})", "192.0.2.7");
  long long second = store->add_feedback("2026-01-01T00:01:00.000Z", "idea", "more", "{}", "{}", "::1");
  EXPECT_GT(second, first);
  EXPECT_EQ(store->feedback_count(), 2);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM feedback WHERE id = " + std::to_string(first) +
                       " AND title = 'it''s broken''); DROP TABLE feedback; -- ダメ' AND category = 'bug'"
                       " AND body_json = '{\"text\":\"a \\\"quote\\\"\"}' AND remote = '192.0.2.7'"),
            1);
}

TEST_P(StoreContract, BindsAPlayerIdToTheFirstKeyForGood) {
  auto store = db->open();
  // Raw key bytes, a NUL and bytes that are not UTF-8 among them.
  std::string key(32, '\0'), other(32, '\0');
  for (int i = 0; i < 32; ++i) {
    key[i] = static_cast<char>(i * 8);
    other[i] = static_cast<char>(255 - i);
  }
  EXPECT_EQ(store->bound_key("player"), std::nullopt);
  EXPECT_EQ(store->bind_key("player", key, "2026-01-01T00:00:00.000Z"), key);
  EXPECT_EQ(store->bind_key("player", other, "2026-01-01T00:01:00.000Z"), key);  // the first key keeps it
  EXPECT_EQ(store->bound_key("player"), key);
  EXPECT_EQ(store->bind_key("Player", other, "2026-01-01T00:02:00.000Z"), other);  // another id
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM identity_bindings"), 2);
  EXPECT_EQ(db->number("SELECT COUNT(*) FROM identity_bindings WHERE player_id = 'player'"
                       " AND bound_at = '2026-01-01T00:00:00.000Z'"),
            1);
  // Another store on the same database (another server) sees the binding and cannot change it.
  auto second = db->open();
  EXPECT_EQ(second->bound_key("player"), key);
  EXPECT_EQ(second->bind_key("player", other, "2026-01-01T00:03:00.000Z"), key);
}

TEST_P(StoreContract, AStoreOpenedAgainFindsWhatWasCommitted) {
  std::string key(32, 'k');
  {
    auto store = db->open();
    store->commit_matches({duel("room-1", "a", "b")});
    store->add_feedback("2026-01-01T00:00:00.000Z", "bug", "t", "{}", "{}", "127.0.0.1");
    store->bind_key("a", key, "2026-01-01T00:00:00.000Z");
  }
  auto store = db->open();  // its tables are there already
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1516);
  EXPECT_EQ(store->rating("b", "ARENA_SP"), 1484);
  EXPECT_EQ(store->feedback_count(), 1);
  EXPECT_EQ(store->bound_key("a"), key);
  auto changes = store->commit_matches({duel("room-2", "b", "a")});
  expect_change(changes.at(0).at(0), "b", 1484, 1484 + 24);  // 16 + 32 / 4
  EXPECT_EQ(db->number("SELECT matches FROM ratings WHERE player_id = 'b'"), 2);
}

INSTANTIATE_TEST_SUITE_P(, StoreContract, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Sqlite ? std::string("Sqlite") : std::string("Postgres");
                         });

// Two servers on one database (two stores, each with its own connections) rate the same
// players from two threads at once, many rounds. Every change must be kept: each player's
// history is one unbroken chain (every match starts from the rating the one before it left,
// whichever server committed it), its last rating is the stored one, and its match count is
// the number of matches it played.
TEST(PostgresStore, TwoServersRatingTheSamePlayersAtOnceKeepEveryChange) {
  PostgresDatabase db;
  auto first = db.open(), second = db.open();
  constexpr int kRounds = 60;
  std::barrier start(2);
  auto server = [&](Store& store, const std::string& name) {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      std::string room = name + "-" + std::to_string(i);
      // Both servers rate p and q in each batch, in opposite orders, each against a player of its own.
      std::vector<RatedMatch> batch =
          name == "one" ? std::vector<RatedMatch>{duel(room + "a", "p", name + "-x" + std::to_string(i)),
                                                  duel(room + "b", name + "-y" + std::to_string(i), "q")}
                        : std::vector<RatedMatch>{duel(room + "a", "q", name + "-x" + std::to_string(i)),
                                                  duel(room + "b", name + "-y" + std::to_string(i), "p")};
      store.commit_matches(batch);
    }
  };
  std::exception_ptr failure;
  auto run = [&](Store& store, const std::string& name) {
    try {
      server(store, name);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  std::thread a(run, std::ref(*first), "one"), b(run, std::ref(*second), "two");
  a.join();
  b.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << "a commit failed: " << e.what();
    }
  }

  for (const std::string player : {"p", "q"}) {
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history WHERE player_id = '" + player + "'"), 2 * kRounds);
    EXPECT_EQ(db.number("SELECT matches FROM ratings WHERE player_id = '" + player + "'"), 2 * kRounds);
    // Rows whose rating_before is not the rating_after of the player's row before them.
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM (SELECT rating_before, LAG(rating_after, 1, 1500) OVER (ORDER BY id)"
                        " AS previous FROM rating_history WHERE player_id = '" +
                        player + "') AS chain WHERE rating_before <> previous"),
              0)
        << player;
    EXPECT_EQ(db.number("SELECT rating_after FROM rating_history WHERE player_id = '" + player +
                        "' ORDER BY id DESC LIMIT 1"),
              first->rating(player, "ARENA_SP"));
  }
  // Both servers' matches are in the chain, interleaved or not.
  EXPECT_EQ(db.number("SELECT COUNT(DISTINCT substr(room_id, 1, 3)) FROM rating_history WHERE player_id = 'p'"), 2);
  // And each match's change is the rule applied to the ratings its rows start from: with the
  // unbroken chains, every stored rating is the matches applied one after the other.
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history w JOIN rating_history l ON l.room_id = w.room_id"
                      " AND l.id <> w.id WHERE w.rating_after > w.rating_before AND (w.rating_after - w.rating_before"
                      " <> GREATEST(1, 16 + (l.rating_before - w.rating_before) / 4) OR l.rating_before - l.rating_after"
                      " <> w.rating_after - w.rating_before)"),
            0);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history WHERE rating_after > rating_before"), 2 * 2 * kRounds);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history"), 2 * 2 * 2 * kRounds);
}

// Servers started together on an empty database each find its tables made, by one of them.
TEST(PostgresStore, ServersStartingAtOnceOnAnEmptyDatabaseAllOpen) {
  PostgresDatabase db;
  constexpr int kServers = 6;
  std::barrier start(kServers);
  std::vector<std::string> failures(kServers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        db.open()->bind_key("p" + std::to_string(i), std::string(32, 'k'), "2026-01-01T00:00:00.000Z");
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM identity_bindings"), kServers);
}

// A connection the database ends (a restart, a failover, an administrator) fails the call that
// finds it gone, and is opened again for the next one.
TEST(PostgresStore, AConnectionTheDatabaseEndedIsOpenedAgain) {
  PostgresDatabase db;
  auto store = db.open();
  store->commit_matches({duel("room-1", "a", "b")});
  auto end_connections = [&] {
    // Waits until they have ended.
    EXPECT_EQ(db.number("SELECT COUNT(*) FROM (SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                        " AND pid <> pg_backend_pid() OFFSET 0) AS others WHERE NOT pg_terminate_backend(pid, 10000)"),
              0);
  };
  end_connections();
  EXPECT_THROW(store->rating("a", "ARENA_SP"), std::runtime_error);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1516);
  EXPECT_THROW(store->commit_matches({duel("room-2", "a", "b")}), std::runtime_error);
  auto changes = store->commit_matches({duel("room-2", "a", "b")});
  expect_change(changes.at(0).at(0), "a", 1516, 1516 + 8);  // 16 - 32 / 4
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history"), 4);
  end_connections();
  EXPECT_THROW(store->bound_key("a"), std::runtime_error);
  EXPECT_EQ(store->bind_key("a", std::string(32, 'k'), "2026-01-01T00:00:00.000Z"), std::string(32, 'k'));
}

// A commit whose answer was lost with the connection (it was kept, but the server could not
// know) is sent again by the committer, with whatever ended meanwhile: its matches are not rated
// a second time, and it answers with the changes that were kept.
TEST(PostgresStore, AMatchCommittedAlreadyIsNotRatedAgain) {
  PostgresDatabase db;
  auto store = db.open();
  auto first = store->commit_matches({duel("room-1", "a", "b")});
  auto again = store->commit_matches({duel("room-1", "a", "b"), duel("room-2", "b", "a")});
  ASSERT_EQ(again.size(), 2u);
  ASSERT_EQ(again[0].size(), 2u);
  expect_change(again[0][0], "a", 1500, 1516);
  expect_change(again[0][1], "b", 1500, 1484);
  expect_change(again[1].at(0), "b", 1484, 1484 + 24);  // from the kept result: 16 + 32 / 4
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history"), 4);
  EXPECT_EQ(db.number("SELECT matches FROM ratings WHERE player_id = 'a'"), 2);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1516 - 24);
  // The same room's next match (another end time) and the same room in another series count.
  store->commit_matches({duel("ARENA_SP", "room-1", "2026-01-01T01:00:00.000Z", "a", "b"),
                         duel("BPL_SP", "room-1", "2026-01-01T00:00:00.000Z", "a", "b")});
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM rating_history"), 8);
}

// The connection string may hold a password: no message of the store repeats it, whether the
// string cannot be read or the database cannot be reached.
TEST(PostgresStore, ErrorsNeverShowTheConnectionStringsPassword) {
  for (const std::string conninfo :
       {"host=/nonexistent-arena-folder dbname=arena user=arena password=Sw0rdfish-1",
        "postgresql://arena:Sw0rdfish-1@/arena?host=/nonexistent-arena-folder",
        "host=/nonexistent-arena-folder password=Sw0rdfish-1 Sw0rdfish-1", "password='Sw0rdfish-1"}) {
    try {
      corvana::arena::open_postgres_store(conninfo);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      EXPECT_EQ(what.find("Sw0rdfish"), std::string::npos) << what;
      EXPECT_NE(what.find("database"), std::string::npos) << what;
    }
  }
}
