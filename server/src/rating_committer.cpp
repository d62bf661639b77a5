#include "rating_committer.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace corvana::arena {

RatingCommitter::RatingCommitter(Store& store, Wake wake, std::chrono::milliseconds batch_window,
                                 std::chrono::milliseconds retry_after)
    : store_(store),
      wake_(std::move(wake)),
      batch_window_(batch_window),
      retry_after_(retry_after),
      thread_([this] { run(); }) {}

RatingCommitter::~RatingCommitter() { finish(); }

void RatingCommitter::submit(RatedMatch match, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) first_waiting_ = std::chrono::steady_clock::now();
    waiting_.push_back({std::move(match), std::move(done)});
  }
  cv_.notify_one();
}

std::size_t RatingCommitter::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + in_commit_;
}

void RatingCommitter::run_completed(bool all) {
  // A commit may hold hundreds of matches that ended together, and announcing one sends its
  // members their results: a few at a time, the loop's other work in between.
  constexpr std::size_t kPerTurn = 8;
  std::vector<Completed> done;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t n = all ? completed_.size() : std::min(kPerTurn, completed_.size());
    done.assign(std::make_move_iterator(completed_.begin()), std::make_move_iterator(completed_.begin() + n));
    completed_.erase(completed_.begin(), completed_.begin() + n);
    more = !completed_.empty();
  }
  if (more && wake_) wake_();
  for (auto& c : done) c.done(std::move(c.changes));
}

void RatingCommitter::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void RatingCommitter::run() {
#if defined(__linux__)
  // The loop's messages come first: on a busy core the commits take the time the loop leaves.
  // A result waits for its commit either way, so only announcements wait longer, never the
  // other rooms' messages.
  sched_param idle{};
  sched_setscheduler(0, SCHED_IDLE, &idle);
#endif
  bool failing = false;  // said once per outage
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping with nothing left
    cv_.wait_until(lock, first_waiting_ + batch_window_, [&] { return stopping_; });
    std::vector<Job> batch(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    in_commit_ = batch.size();
    const bool last_try = stopping_;
    lock.unlock();

    std::vector<RatedMatch> matches;
    matches.reserve(batch.size());
    for (auto& j : batch) matches.push_back(std::move(j.match));
    std::vector<std::vector<RatingChange>> changes;
    bool ok = false;
    try {
      changes = store_.commit_matches(matches);
      ok = changes.size() == matches.size();
      if (!ok) std::cerr << "arena: the store answered a commit with the wrong number of matches\n";
    } catch (const std::exception& e) {
      if (!failing) std::cerr << "arena: ratings not written yet: " << e.what() << "\n";
    }

    lock.lock();
    in_commit_ = 0;
    if (ok) {
      if (failing) std::cerr << "arena: ratings written again\n";
      failing = false;
      ++commits_;
      committed_matches_ += batch.size();
      for (std::size_t i = 0; i < batch.size(); ++i) completed_.push_back({std::move(batch[i].done), std::move(changes[i])});
      lock.unlock();
      if (wake_) wake_();
      lock.lock();
      continue;
    }
    failing = true;
    // Put back in front, in order, for the next attempt.
    for (std::size_t i = batch.size(); i-- > 0;)
      waiting_.push_front({std::move(matches[i]), std::move(batch[i].done)});
    first_waiting_ = std::chrono::steady_clock::now();
    if (last_try) {
      std::cerr << "arena: stopping with " << waiting_.size()
                << " finished matches whose ratings could not be written; they were not announced\n";
      waiting_.clear();
      return;
    }
    cv_.wait_for(lock, retry_after_, [&] { return stopping_; });
  }
}

}  // namespace corvana::arena
