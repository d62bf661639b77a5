// The watcher benchmarks' event sink: counts FILE_CHANGED events and when the last one arrived.
#pragma once

#include "core/command_table.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace corvana_bench {

class TimingSink final : public corvana_arena_client_lib::EventSink {
 public:
  using Clock = std::chrono::steady_clock;

  void emit(std::string_view, const boost::json::value& payload) override {
    if (payload.at("kind") != "FILE_CHANGED") return;
    std::lock_guard lock(mutex_);
    ++changes_;
    last_ = Clock::now();
    cv_.notify_all();
  }
  // The time the `changes`-th change arrived; nothing when it did not within `timeout`.
  std::optional<Clock::time_point> wait_for(int changes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return changes_ >= changes; })) return std::nullopt;
    return last_;
  }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int changes_ = 0;
  Clock::time_point last_;
};

}  // namespace corvana_bench
