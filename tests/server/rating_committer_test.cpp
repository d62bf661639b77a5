/*
 * Runs RatingCommitter against a real SQLite file and checks when matches are written, how they
 * are grouped and when their callbacks run. A submitted match reaches commit_matches on a thread
 * other than the test's, through GatedStore, which can hold it there. Loop counts the wake-ups,
 * and the callbacks run inside run_completed on the test's own thread. A test therefore waits with
 * wait_entered, wait_wakes or finish before it calls run_completed and looks at the results.
 */
#include "rating_committer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace corvana::arena;

namespace {

// The process id keeps test programs running side by side apart, but tests within one process
// share the path, so the constructor clears it first. Declared first in each test, it is destroyed
// last, after the store on its file.
struct TempDir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("arena-committer-test-" + std::to_string(::getpid()));
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string db = (dir / "arena.sqlite3").string();
  TempDir() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which would end the program if it
    // escaped a destructor.
    std::filesystem::remove_all(dir, ec);
  }
};

// The callback works from the ratings it is handed at commit time, not from any known here, so
// matches in one batch can build on each other. From 1500 each, the winner goes to 1512 and the
// loser to 1488.
RatedMatch duel(const std::string& room, const std::string& winner, const std::string& loser) {
  return {"ARENA_SP", room, "2026-01-01T00:00:00.000Z", {winner, loser},
          [winner, loser](const std::map<std::string, int>& before) {
            return std::vector<RatingChange>{{winner, before.at(winner), before.at(winner) + 12},
                                             {loser, before.at(loser), before.at(loser) - 12}};
          }};
}

// The SQLite store, with a gate the test can close to hold a commit in the middle, and a
// count of the batches it was given.
class GatedStore final : public Store {
 public:
  explicit GatedStore(const std::string& path) : inner_(open_sqlite_store(path)) {}
  long long add_feedback(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                         const std::string& e, const std::string& f) override {
    return inner_->add_feedback(a, b, c, d, e, f);
  }
  long long feedback_count() override { return inner_->feedback_count(); }
  // Does not pass the gate, so a test can read a rating while a commit is held and see that
  // nothing has been written yet.
  int rating(const std::string& p, const std::string& s) override { return inner_->rating(p, s); }
  std::optional<std::string> bound_key(const std::string& p) override { return inner_->bound_key(p); }
  std::string bind_key(const std::string& p, const std::string& k, const std::string& at) override {
    return inner_->bind_key(p, k, at);
  }
  // Size and count are noted before the wait, so they cover held and failed attempts too: a batch
  // tried twice is entered twice.
  std::vector<std::vector<RatingChange>> commit_matches(const std::vector<RatedMatch>& matches) override {
    std::unique_lock lock(mutex_);
    batches_.push_back(matches.size());
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    // Releases the mutex before the SQLite write, which may sit in a busy timeout; the test can
    // still use the gate and read the counts meanwhile.
    lock.unlock();
    return inner_->commit_matches(matches);
  }
  // Holds only commits that reach the gate afterwards, so it has to be called before the submit
  // whose commit is to be held.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts attempts since the store was made, not since the last call, and says only that the n-th
  // has begun, not that it has ended.
  void wait_entered(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::unique_ptr<Store> inner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = true;
  int entered_ = 0;
  std::vector<std::size_t> batches_;
};

// The event loop's side: the committer's wake-ups, counted, to be waited for.
struct Loop {
  std::mutex mutex;
  std::condition_variable cv;
  int wakes = 0;
  // The callback keeps a pointer to this Loop, so the Loop must outlive the committer; each test
  // declares it first.
  RatingCommitter::Wake wake() {
    return [this] {
      std::lock_guard lock(mutex);
      ++wakes;
      cv.notify_all();
    };
  }
  void wait_wakes(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return wakes >= n; });
  }
};

}  // namespace

TEST(RatingCommitter, MatchesThatFinishDuringACommitShareTheNextAndAreAnnouncedOnlyOnceCommitted) {
  TempDir tmp;
  GatedStore store(tmp.db);
  Loop loop;
  // With a window of zero, room-1's commit starts without waiting for other matches to join it.
  RatingCommitter committer(store, loop.wake(), std::chrono::milliseconds(0));
  std::vector<std::pair<std::string, std::vector<RatingChange>>> announced;
  auto note = [&](std::string room) {
    return [&announced, room](std::vector<RatingChange> c) { announced.emplace_back(room, std::move(c)); };
  };

  store.close();
  committer.submit(duel("room-1", "a", "b"), note("room-1"));
  store.wait_entered(1);  // room-1's commit is held in the middle
  committer.submit(duel("room-2", "a", "c"), note("room-2"));
  committer.submit(duel("room-3", "d", "a"), note("room-3"));
  // The match inside the held commit still counts as waiting, along with the two queued behind it.
  EXPECT_EQ(committer.waiting(), 3u);
  committer.run_completed();
  EXPECT_TRUE(announced.empty());  // nothing is announced before its commit
  EXPECT_EQ(store.rating("a", "ARENA_SP"), Store::kInitialRating);

  store.open();
  // One wake-up for each of the two commits; after the second, a single run_completed call can
  // announce all three matches.
  loop.wait_wakes(2);
  committer.run_completed();
  EXPECT_EQ(store.batches(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(committer.commits(), 2u);
  EXPECT_EQ(committer.committed_matches(), 3u);
  EXPECT_EQ(committer.waiting(), 0u);
  ASSERT_EQ(announced.size(), 3u);
  // In order, each from the ratings the match before it left.
  EXPECT_EQ(announced[0].first, "room-1");
  EXPECT_EQ(announced[1].first, "room-2");
  // a won room-1, 1500 to 1512, and wins room-2, 1512 to 1524. It then loses room-3 as the second
  // player listed, 1524 back to 1512.
  EXPECT_EQ(announced[1].second[0].before, 1512);
  EXPECT_EQ(announced[2].first, "room-3");
  EXPECT_EQ(announced[2].second[1].player_id, "a");
  EXPECT_EQ(announced[2].second[1].before, 1524);
  EXPECT_EQ(store.rating("a", "ARENA_SP"), 1512);
}

TEST(RatingCommitter, AStoreThatFailsKeepsTheMatchWaitingUntilItWritesAgain) {
  TempDir tmp;
  GatedStore store(tmp.db);
  Loop loop;
  RatingCommitter committer(store, loop.wake(), std::chrono::milliseconds(0), std::chrono::milliseconds(5));
  // Another program holds the file's write lock past the busy timeout.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.db.c_str(), &blocker), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so the store's
  // own write cannot go through until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<RatingChange> got;
  committer.submit(duel("room-1", "a", "b"), [&](std::vector<RatingChange> c) { got = std::move(c); });
  store.wait_entered(2);  // a failed attempt, and another after it
  committer.run_completed();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(committer.waiting(), 1u);

  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  // run_completed is called once after this wake-up, so the wake-up has to be that of the
  // successful commit, not of a failed attempt.
  loop.wait_wakes(1);
  committer.run_completed();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].after, 1512);
  EXPECT_EQ(committer.waiting(), 0u);
  // Read through a second store on the same file, so the 1488 comes from what was written.
  EXPECT_EQ(open_sqlite_store(tmp.db)->rating("b", "ARENA_SP"), 1488);
}

TEST(RatingCommitter, FinishCommitsWhatWaitsAndDropsOnlyWhatTheStoreRefuses) {
  TempDir tmp;
  {
    GatedStore store(tmp.db);
    Loop loop;
    RatingCommitter committer(store, loop.wake(), std::chrono::milliseconds(0), std::chrono::hours(1));
    store.close();
    bool first = false, second = false;
    committer.submit(duel("room-1", "a", "b"), [&](std::vector<RatingChange>) { first = true; });
    store.wait_entered(1);
    committer.submit(duel("room-2", "c", "d"), [&](std::vector<RatingChange>) { second = true; });
    // The gate must open before finish, which waits for the held commit; with it closed neither
    // would ever return.
    store.open();
    committer.finish();  // waits for room-1's commit and writes room-2's before it stops
    committer.run_completed();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(open_sqlite_store(tmp.db)->rating("d", "ARENA_SP"), 1488);
  }
  {
    // Same file as the block above, with its ratings still in it, hence the new players e and f.
    GatedStore store(tmp.db);
    Loop loop;
    RatingCommitter committer(store, loop.wake(), std::chrono::milliseconds(0), std::chrono::hours(1));
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(tmp.db.c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    bool announced = false;
    committer.submit(duel("room-3", "e", "f"), [&](std::vector<RatingChange>) { announced = true; });
    store.wait_entered(1);
    committer.finish();  // the store still refuses: one more attempt, then the match is dropped
    committer.run_completed();
    EXPECT_FALSE(announced);
    EXPECT_EQ(committer.waiting(), 0u);
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    EXPECT_EQ(open_sqlite_store(tmp.db)->rating("f", "ARENA_SP"), Store::kInitialRating);
  }
}

TEST(RatingCommitter, MatchesWithinTheWindowShareOneCommitAndStoppingDoesNotWaitItOut) {
  TempDir tmp;
  GatedStore store(tmp.db);
  Loop loop;
  // An hour's window would hang the test if finish waited for it; instead finish commits the three
  // matches as one batch.
  RatingCommitter committer(store, loop.wake(), std::chrono::hours(1));
  int announced = 0;
  for (const char* room : {"room-1", "room-2", "room-3"})
    committer.submit(duel(room, "a", "b"), [&](std::vector<RatingChange>) { ++announced; });
  committer.finish();
  committer.run_completed();
  EXPECT_EQ(store.batches(), (std::vector<std::size_t>{3}));
  EXPECT_EQ(announced, 3);
  // Three wins in one batch, each from the rating the last one left: 1500, 1512, 1524, 1536.
  EXPECT_EQ(store.rating("a", "ARENA_SP"), 1536);
}

// Hundreds of matches can come out of one commit; the loop announces a few per turn and is
// woken again for the rest, so other rooms' messages are handled in between.
TEST(RatingCommitter, ALargeCommitIsAnnouncedAFewMatchesPerTurn) {
  TempDir tmp;
  GatedStore store(tmp.db);
  Loop loop;
  RatingCommitter committer(store, loop.wake(), std::chrono::hours(1));
  int announced = 0;
  for (int i = 0; i < 20; ++i)
    committer.submit(duel("room-" + std::to_string(i), "a" + std::to_string(i), "b" + std::to_string(i)),
                     [&](std::vector<RatingChange>) { ++announced; });
  committer.finish();
  loop.wait_wakes(1);
  const int wakes_after_commit = loop.wakes;
  committer.run_completed();
  EXPECT_GT(announced, 0);
  EXPECT_LT(announced, 20);
  EXPECT_EQ(loop.wakes, wakes_after_commit + 1);  // woken again for the rest
  while (announced < 20) {
    const int before = announced;
    committer.run_completed();
    // Each turn has to announce at least one match, or this loop would never end.
    ASSERT_GT(announced, before);
  }
  committer.run_completed(true);  // nothing left: nothing runs twice
  EXPECT_EQ(announced, 20);
}
