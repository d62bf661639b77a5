#pragma once

#include "core/command_table.hpp"
#include "core/expected.hpp"
#include "core/records.hpp"
#include "parsers/result_parser.hpp"
#include "watchers/notifier.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvana_arena_client_lib {

// Milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

inline constexpr const char* kStopFromClientDetail = "Watcher stopped from client.";
inline constexpr const char* kRestartDetail = "Watcher restarted with updated source settings.";

struct SourceWatcherOptions {
  ParserFactory parser_factory = create_result_parser;
  NotifierFactory notifier_factory = create_platform_notifier;
  std::chrono::milliseconds notification_wait{250};
  // How long stop and restart wait for the watcher thread to end before leaving it to end by
  // itself: the caller is the window's thread, which must not wait longer than a frame. Every wait
  // of the thread wakes on the stop, so it ends soon after either way; it emits nothing more.
  std::chrono::milliseconds stop_grace{15};
};

// The one watcher service of the process: its state record and at most one watcher thread.
// One lock guards both; it is never held while parsing or joining. Events leave in the order of
// their `sequence`, and an event of a thread that was stopped is never emitted.
class SourceWatcherManager {
 public:
  explicit SourceWatcherManager(EventSink& events, SourceWatcherOptions options = {});
  ~SourceWatcherManager();  // stops the threads without an event and waits for them
  SourceWatcherManager(const SourceWatcherManager&) = delete;
  SourceWatcherManager& operator=(const SourceWatcherManager&) = delete;

  SourceWatcherState get_state() const;
  Expected<SourceWatcherState> start(SourceType source, const SourcePathsConfig& paths);
  SourceWatcherState stop(const std::string& detail);

  struct Shared;  // state shared with the watcher threads

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvana_arena_client_lib
