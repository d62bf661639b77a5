/*
 * Runs each task on its own thread, clears away finished threads whenever a new task starts, and
 * joins the rest on destruction.
 */
#include "update/background_tasks.hpp"

namespace corvana_arena_client_lib {

BackgroundTasks::~BackgroundTasks() {
  stopping_ = true;
  std::list<Worker> workers;
  {
    // Joining happens after the lock is released; `stopping_` is already set, so tasks that poll
    // it can end early.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void BackgroundTasks::run(Task task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  reap_finished();
  workers_.push_back(Worker{std::thread([this, task = std::move(task), done] {
                              task([this] { return stopping_.load(); });
                              *done = true;
                            }),
                            done});
}

void BackgroundTasks::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      // `done` is the thread's last step, so this join hardly waits.
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace corvana_arena_client_lib
