#pragma once

#include "core/command_table.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvana_test {

struct RecordedEvent {
  std::string name;
  boost::json::value payload;
};

// An event sink that keeps every event and lets a test wait for the next ones.
class RecordingSink final : public corvana_arena_client_lib::EventSink {
 public:
  void emit(std::string_view name, const boost::json::value& payload) override;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(std::string_view name) const;
  std::size_t size() const;
  // Waits until at least `count` events have arrived; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until `done` holds for the events so far; false on timeout.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Kinds ("STARTED", "FILE_CHANGED", ...) of the watcher events so far.
  std::vector<std::string> kinds() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace corvana_test

namespace corvana_test {
// A JSON text's content, or the serialized form of any other value, for readable comparisons.
inline std::string text_of(const boost::json::value& v) {
  return v.is_string() ? std::string(v.get_string()) : boost::json::serialize(v);
}
}  // namespace corvana_test
