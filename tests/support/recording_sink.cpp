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

std::size_t RecordingSink::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

bool RecordingSink::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<std::string> RecordingSink::kinds() const {
  std::vector<std::string> kinds;
  for (const auto& e : events()) kinds.emplace_back(e.payload.at("kind").as_string());
  return kinds;
}

}  // namespace corvana_test
