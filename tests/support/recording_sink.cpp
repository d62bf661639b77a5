/*
 * Collects emitted events under one mutex, so a test can inspect or await them while another
 * thread emits. An emit appends a copy and then wakes the waiters; named() and kinds() filter a
 * snapshot taken by events(), while wait_until() tests the live list.
 */
#include "support/recording_sink.hpp"

namespace corvana_test {

void RecordingSink::emit(std::string_view name, const boost::json::value& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  }
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingSink::named(std::string_view name) const {
  std::vector<RecordedEvent> out;
  for (auto& e : events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held, so it must use the list it is given: calling events() or
  // size() on this sink from inside it would lock the same mutex twice.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::size_t RecordingSink::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

bool RecordingSink::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([&](const auto& events) { return events.size() >= count; }, timeout);
}

std::vector<std::string> RecordingSink::kinds() const {
  std::vector<std::string> kinds;
  for (const auto& e : events()) kinds.emplace_back(e.payload.at("kind").as_string());
  return kinds;
}

}  // namespace corvana_test
