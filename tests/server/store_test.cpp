#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "store.hpp"

using corvana::arena::RatingChange;
using corvana::arena::open_sqlite_store;
using corvana::arena::RatedMatch;
using corvana::arena::Store;

namespace {

struct TempDb {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("arena-store-test-" + std::to_string(::getpid()));
  std::string path = (dir / "arena.sqlite3").string();
  TempDb() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempDb() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  long long count(const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
};

}  // namespace

// A match whose winner takes 12 and loser gives 12, whatever they held.
RatedMatch duel(std::string room, std::string winner, std::string loser) {
  return {"ARENA_SP", room, "2026-01-01T00:00:00.000Z", {winner, loser},
          [winner, loser](const std::map<std::string, int>& before) {
            return std::vector<RatingChange>{{winner, before.at(winner), before.at(winner) + 12},
                                             {loser, before.at(loser), before.at(loser) - 12}};
          }};
}

TEST(Store, ABatchRatesEachMatchFromTheOnesBeforeIt) {
  TempDb tmp;
  auto store = open_sqlite_store(tmp.path);
  auto changes = store->commit_matches({duel("room-1", "a", "b"), duel("room-2", "a", "c")});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1][0].before, 1512);
  EXPECT_EQ(changes[1][0].after, 1524);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), 1524);
  EXPECT_EQ(store->rating("a", "BPL_SP"), Store::kInitialRating);  // series are separate
  EXPECT_EQ(open_sqlite_store(tmp.path)->rating("c", "ARENA_SP"), 1488);
  EXPECT_EQ(tmp.count("SELECT matches FROM ratings WHERE player_id = 'a'"), 2);
  EXPECT_EQ(tmp.count("SELECT COUNT(*) FROM rating_history"), 4);
}

TEST(Store, ABatchThatCannotBeWrittenKeepsNothing) {
  TempDb tmp;
  auto store = open_sqlite_store(tmp.path);
  // Another program holds the write lock past the busy timeout.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.path.c_str(), &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(store->commit_matches({duel("room-1", "a", "b")}), std::runtime_error);
  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  EXPECT_EQ(store->rating("a", "ARENA_SP"), Store::kInitialRating);
  EXPECT_EQ(tmp.count("SELECT COUNT(*) FROM rating_history"), 0);
}
