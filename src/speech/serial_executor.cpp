/*
 * Drains a mutex-guarded queue on one thread, taking tasks from the front, and the destructor
 * joins that thread after the last one.
 */
#include "speech/serial_executor.hpp"

namespace corvana_arena_client_lib {

SerialExecutor::SerialExecutor() : thread_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void SerialExecutor::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // closing, and nothing left to answer
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is dropped while the task runs, so that task can itself post more without
    // deadlocking.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace corvana_arena_client_lib
