#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "store.hpp"

using corvana::arena::RatingChange;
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

TEST(Store, QueuedRatingsCountAtOnceAndReachTheFileOnFlush) {
  TempDb tmp;
  Store store(tmp.path);
  store.queue_ratings("ARENA_SP", "room-1", "2026-01-01T00:00:00.000Z", {{"a", 1500, 1512}, {"b", 1500, 1488}});
  store.queue_ratings("ARENA_SP", "room-2", "2026-01-01T00:10:00.000Z", {{"a", 1512, 1523}, {"c", 1500, 1489}});
  EXPECT_EQ(store.rating("a", "ARENA_SP"), 1523);  // the latest queued change wins
  EXPECT_EQ(store.rating("b", "ARENA_SP"), 1488);
  EXPECT_EQ(store.rating("a", "BPL_SP"), Store::kInitialRating);  // series are separate
  EXPECT_EQ(store.queued_matches(), 2u);
  {
    Store other(tmp.path);  // another reader of the file sees nothing before the flush
    EXPECT_EQ(other.rating("a", "ARENA_SP"), Store::kInitialRating);
  }

  EXPECT_TRUE(store.flush());
  EXPECT_EQ(store.queued_matches(), 0u);
  EXPECT_EQ(store.rating("a", "ARENA_SP"), 1523);
  Store other(tmp.path);
  EXPECT_EQ(other.rating("a", "ARENA_SP"), 1523);
  EXPECT_EQ(other.rating("c", "ARENA_SP"), 1489);
  EXPECT_EQ(tmp.count("SELECT matches FROM ratings WHERE player_id = 'a'"), 2);
  EXPECT_EQ(tmp.count("SELECT COUNT(*) FROM rating_history"), 4);
  EXPECT_TRUE(store.flush());  // nothing queued: nothing written twice
  EXPECT_EQ(tmp.count("SELECT COUNT(*) FROM rating_history"), 4);
}

TEST(Store, AFailedFlushKeepsTheChangesAndClosingWritesThem) {
  TempDb tmp;
  auto store = std::make_unique<Store>(tmp.path);
  store->queue_ratings("BPL_SP", "room-1", "2026-01-01T00:00:00.000Z", {{"a", 1500, 1512}, {"b", 1500, 1488}});

  // Another program holds the write lock past the busy timeout.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.path.c_str(), &blocker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(store->flush());
  EXPECT_EQ(store->queued_matches(), 1u);
  EXPECT_EQ(store->rating("a", "BPL_SP"), 1512);
  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);

  store.reset();  // closing the store writes what is still queued
  EXPECT_EQ(Store(tmp.path).rating("a", "BPL_SP"), 1512);
  EXPECT_EQ(tmp.count("SELECT COUNT(*) FROM rating_history"), 2);
}
