/*
 * Turns command replies, events and observer callbacks, which arrive asynchronously, into results
 * that a test can wait for with a time limit. A command's reply comes through a promise, while the
 * observer stores its callbacks under a mutex and signals a condition variable. Running out of
 * time in call or wait_finish fails the test, whereas the other waits just return false.
 */
#include "command_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace speech_test {

CommandOutcome call(const CommandTable& table, std::string_view name, const boost::json::object& args) {
  // Shared with the callback, so that a reply arriving after the 10 seconds still finds a promise
  // to set.
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = promise->get_future();
  table.dispatch(name, args, [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
  if (answer.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no reply from " << name;
    return CommandOutcome::failure("no reply");
  }
  return answer.get();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so it is tried at least once even with a timeout
  // of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool wait_for_event(const RecordingEvents& events, std::string_view name, std::uint64_t id,
                    std::chrono::milliseconds timeout) {
  return events.wait_until(
      [&](const std::vector<corvana_test::RecordedEvent>& so_far) {
        for (const auto& e : so_far) {
          if (e.name == name && e.payload.at("id").to_number<std::uint64_t>() == id) return true;
        }
        return false;
      },
      timeout);
}

void RecordingObserver::started(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    starts_.push_back(id);
  }
  changed_.notify_all();
}

void RecordingObserver::finished(std::uint64_t id, bool interrupted, std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex_);
    finishes_.push_back({id, interrupted, std::move(error)});
  }
  changed_.notify_all();
}

std::vector<std::uint64_t> RecordingObserver::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<Finish> RecordingObserver::finishes() const {
  std::lock_guard lock(mutex_);
  return finishes_;
}

Finish RecordingObserver::wait_finish(std::uint64_t id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  Finish found;
  // A finish recorded before the call counts too, because the predicate is checked before any
  // waiting. On a timeout the caller gets a default Finish.
  bool ok = changed_.wait_for(lock, timeout, [&] {
    for (const auto& f : finishes_) {
      if (f.id == id) {
        found = f;
        return true;
      }
    }
    return false;
  });
  if (!ok) ADD_FAILURE() << "utterance " << id << " never finished";
  return found;
}

}  // namespace speech_test
