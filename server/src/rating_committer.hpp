#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "store.hpp"

namespace corvana::arena {

// Commits the ratings of finished matches on a thread of its own, so the event loop never
// waits for a transaction. A commit takes every match that finished within `batch_window` of
// the first one it holds, and those that finished while the one before it was being written:
// many matches ending together cost a few transactions, not one each. A match's changes come back to the event loop only once they are
// committed: the server announces a rated match after its ratings are kept, never before.
class RatingCommitter {
 public:
  // Runs on the event loop with the match's committed changes.
  using Done = std::function<void(std::vector<RatingChange>)>;
  // Asks the event loop to call run_completed() soon; called from the committer's thread.
  using Wake = std::function<void()>;

  RatingCommitter(Store& store, Wake wake, std::chrono::milliseconds batch_window = std::chrono::milliseconds(20),
                  std::chrono::milliseconds retry_after = std::chrono::seconds(1));
  ~RatingCommitter();  // finish()
  RatingCommitter(const RatingCommitter&) = delete;
  RatingCommitter& operator=(const RatingCommitter&) = delete;

  void submit(RatedMatch match, Done done);
  // Runs the Done of the first few matches committed and not announced yet (all of them with
  // `all`), and wakes the loop again while more are left. Event loop only.
  void run_completed(bool all = false);
  // Commits what is still waiting (one more attempt if the store is failing), then stops the
  // thread; run_completed(true) afterwards announces what was committed. Matches that could not be
  // committed are logged and dropped: they were never announced. Event loop only.
  void finish();

  // Matches submitted and neither committed nor dropped yet.
  std::size_t waiting() const;
  // Transactions that wrote rating changes, and the matches in them.
  std::uint64_t commits() const { return commits_; }
  std::uint64_t committed_matches() const { return committed_matches_; }

 private:
  struct Job {
    RatedMatch match;
    Done done;
  };
  struct Completed {
    Done done;
    std::vector<RatingChange> changes;
  };
  void run();

  Store& store_;
  Wake wake_;
  const std::chrono::milliseconds batch_window_, retry_after_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> waiting_;       // not taken by a commit yet
  std::chrono::steady_clock::time_point first_waiting_;  // when the oldest of them came in
  std::size_t in_commit_ = 0;     // taken by the commit being written
  std::deque<Completed> completed_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> commits_{0}, committed_matches_{0};
  std::thread thread_;
};

}  // namespace corvana::arena
