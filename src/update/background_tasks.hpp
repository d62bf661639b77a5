#pragma once

// Worker threads for the update commands, so that no command blocks its caller. Destroying the
// set asks every task to stop (cancelled() turns true) and waits for all of them.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace corvana_arena_client_lib {

class BackgroundTasks {
 public:
  using Task = std::function<void(const std::function<bool()>& cancelled)>;

  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks();

  // Starts `task` on a thread of its own. Must not be called from a task during destruction.
  void run(Task task);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();  // with mutex_ held

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace corvana_arena_client_lib
