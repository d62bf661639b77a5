#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "store.hpp"

namespace corvana::arena {

// Runs the event loop's store calls that may wait (a binding's lookup or its commit, which
// can wait for the rating committer's transaction or for a database across the network) on
// a thread of their own, one after the other, and hands each one's continuation back to the
// loop. Ratings have their own thread (rating_committer.hpp).
class StoreWorker {
 public:
  // Runs `fn` on the event loop soon; called from the worker's thread.
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the worker's thread; returns what the event loop runs next.
  using Call = std::function<std::function<void()>(Store&)>;

  StoreWorker(Store& store, Post post);
  ~StoreWorker();  // stop()
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  void call(Call fn);
  // Stops taking calls; those given run first, their continuations posted to the loop.
  void stop();

 private:
  void run();
  Store& store_;
  Post post_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Call> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvana::arena
