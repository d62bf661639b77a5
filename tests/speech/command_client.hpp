#pragma once

// Calling commands the way the shell does, and watching what the speech service reports.

#include "core/command_table.hpp"
#include "speech/speech_engine.hpp"
#include "support/recording_sink.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace speech_test {

using namespace std::chrono_literals;
using corvana_arena_client_lib::CommandOutcome;
using corvana_arena_client_lib::CommandTable;

// Dispatches and waits for the reply; a reply that never comes fails the test.
CommandOutcome call(const CommandTable& table, std::string_view name, const boost::json::object& args = {});

// Polls until `condition` holds; false on timeout. The timeouts are generous: they only bound how
// long a broken test hangs, and a machine busy with parallel builds can be slow to synthesise.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s);

using RecordingEvents = corvana_test::RecordingSink;

// Waits for an event of that name whose "id" is `id`.
bool wait_for_event(const RecordingEvents& events, std::string_view name, std::uint64_t id,
                    std::chrono::milliseconds timeout = 60s);

struct Finish {
  std::uint64_t id = 0;
  bool interrupted = false;
  std::optional<std::string> error;
};

class RecordingObserver final : public corvana_arena_client_lib::SpeechObserver {
 public:
  void started(std::uint64_t id) override;
  void finished(std::uint64_t id, bool interrupted, std::optional<std::string> error) override;

  std::vector<std::uint64_t> starts() const;
  std::vector<Finish> finishes() const;
  // Waits for the finish of utterance `id` and returns it; a missing one fails the test.
  Finish wait_finish(std::uint64_t id, std::chrono::milliseconds timeout = 60s) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::uint64_t> starts_;
  std::vector<Finish> finishes_;
};

}  // namespace speech_test
