#include "store_worker.hpp"

#include <utility>

namespace corvana::arena {

StoreWorker::StoreWorker(Store& store, Post post)
    : store_(store), post_(std::move(post)), thread_([this] { run(); }) {}

StoreWorker::~StoreWorker() { stop(); }

void StoreWorker::call(Call fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    calls_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void StoreWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void StoreWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
    if (calls_.empty()) return;
    Call fn = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    auto next = fn(store_);
    // The call's captures go here, before its continuation can run: what they share with the
    // continuation (a connection, say) is then let go of on the event loop, never on this
    // thread. The continuation is posted even while stopping, for the same reason; the loop
    // drops it unrun if it has stopped.
    fn = nullptr;
    if (next) post_(std::move(next));
    lock.lock();
  }
}

}  // namespace corvana::arena
