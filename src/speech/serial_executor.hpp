#pragma once

// One worker thread running posted tasks in order, so engine start-up and calls into a sound
// server never hold up the shell's main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvana_arena_client_lib {

class SerialExecutor {
 public:
  SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;
  // Runs what is still queued, then ends the thread. Must not be called from a task.
  ~SerialExecutor();

  void post(std::function<void()> task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace corvana_arena_client_lib
