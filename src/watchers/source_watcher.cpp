#include "watchers/source_watcher.hpp"

#include "text/unicode.hpp"
#include "watchers/path_key.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace {

struct WatcherHandle {
  std::shared_ptr<StopChannel> stop;
  std::thread thread;
};

struct WatchPlan {
  SourceType source;
  SourcePathsConfig paths;
  std::unordered_set<std::string> target_keys;
  std::vector<fs::path> folders;
};

}  // namespace

struct SourceWatcherManager::Shared {
  Shared(EventSink& sink, SourceWatcherOptions opts) : events(sink), options(std::move(opts)) {}

  EventSink& events;
  const SourceWatcherOptions options;

  mutable std::mutex mutex;
  bool poisoned = false;
  SourceWatcherState state;
  std::optional<WatcherHandle> handle;

  // Runs `f` under the lock. A holder that fails mid-way leaves the state suspect, so every
  // later user stops the process instead of reading it.
  template <class F>
  auto locked(F&& f) const -> decltype(f()) {
    std::lock_guard lock(mutex);
    if (poisoned) {
      std::fputs("source watcher state poisoned\n", stderr);
      std::abort();
    }
    try {
      return f();
    } catch (...) {
      const_cast<Shared*>(this)->poisoned = true;
      throw;
    }
  }

  void emit(WatcherEventKind kind, SourceWatcherState snapshot, std::optional<std::string> file_path,
            std::optional<ParserOutput> output) {
    SourceWatcherEvent event;
    event.kind = kind;
    event.detail = snapshot.detail;
    event.state = std::move(snapshot);
    event.file_path = std::move(file_path);
    event.occurred_at_ms = now_ms();
    event.parser_output = std::move(output);
    try {
      events.emit(kSourceWatcherEventName, to_json(event));
    } catch (...) {
      // A failure to deliver an event never reaches the watcher.
    }
  }

  // ERROR transitions, made only by the watcher thread; source and paths stay as they are.
  void error_transition(WatcherStatus status, std::string detail, std::optional<std::string> file_path) {
    auto snapshot = locked([&] {
      state.status = status;
      state.detail = std::move(detail);
      state.last_event_at_ms = now_ms();
      return state;
    });
    emit(WatcherEventKind::Error, std::move(snapshot), std::move(file_path), std::nullopt);
  }

  void file_changed(const fs::path& changed, ParserOutput output) {
    auto snapshot = locked([&] {
      state.status = WatcherStatus::Running;
      state.detail = "Detected file change: " + output.file_path;
      state.last_event_at_ms = now_ms();
      return state;
    });
    emit(WatcherEventKind::FileChanged, std::move(snapshot), path_text(changed), std::move(output));
  }

  void run_watcher(const WatchPlan& plan, const StopChannel& stop);
};

namespace {

// Lists the folders to watch, or the command's failure text.
Expected<WatchPlan> build_plan(SourceType source, const SourcePathsConfig& paths,
                               std::vector<std::string>& watched_paths) {
  std::vector<std::string> targets;
  auto require = [&](const std::string& configured) {
    std::string trimmed = text::trim(configured);
    if (trimmed.empty()) return false;
    targets.push_back(std::move(trimmed));
    return true;
  };
  auto missing = [](const char* label) {
    return Expected<WatchPlan>::failure(std::string("Set ") + label + " before starting the watcher.");
  };
  if (source == SourceType::DakenCounter) {
    if (!require(paths.daken_today_update_xml)) return missing("inf_daken_counter / today_update.xml");
  } else {
    if (!require(paths.notebook_export_recent_json)) return missing("inf-notebook / export/recent.json");
    if (!require(paths.notebook_records_recent_json)) return missing("inf-notebook / records/summary.json");
  }

  WatchPlan plan{source, paths, {}, {}};
  std::unordered_set<std::string> folder_keys;
  for (const auto& target : targets) {
    const fs::path path(target);
    plan.target_keys.insert(normalize_path_key(path));
    watched_paths.push_back(target);
    if (!path.has_relative_path()) {
      return Expected<WatchPlan>::failure("Cannot watch " + target + " because the parent directory is missing.");
    }
    const fs::path parent = path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec) || ec) {
      return Expected<WatchPlan>::failure("Cannot watch " + target + " because " + path_text(parent) +
                                          " is not an existing directory.");
    }
    if (folder_keys.insert(normalize_path_key(parent)).second) plan.folders.push_back(parent);
  }
  return plan;
}

}  // namespace

void SourceWatcherManager::Shared::run_watcher(const WatchPlan& plan, const StopChannel& stop) {
  std::unique_ptr<ResultParser> parser = options.parser_factory(plan.source, plan.paths);

  auto created = options.notifier_factory();
  if (!created) {
    error_transition(WatcherStatus::Error,
                     "Failed to create " + std::string(to_text(plan.source)) + " watcher: " + created.error(),
                     std::nullopt);
    return;
  }
  std::unique_ptr<Notifier> notifier = std::move(created).value();
  for (const auto& folder : plan.folders) {
    if (auto watched = notifier->watch(folder); !watched) {
      error_transition(WatcherStatus::Error, "Failed to watch " + path_text(folder) + ": " + watched.error(),
                       std::nullopt);
      return;
    }
  }

  while (!stop.try_receive()) {
    NotifierWait next = notifier->wait(stop, options.notification_wait);
    if (std::holds_alternative<StopRequested>(next)) break;
    if (std::holds_alternative<WaitTimedOut>(next)) continue;
    if (auto* error = std::get_if<NotifierError>(&next)) {
      error_transition(WatcherStatus::Error, error->message, std::nullopt);
      continue;
    }
    if (std::holds_alternative<NotifierClosed>(next)) {
      error_transition(WatcherStatus::Error, "Watcher event channel disconnected.", std::nullopt);
      break;
    }
    const auto& change = std::get<ChangeEvent>(next);
    if (change.kind == ChangeKind::Other) continue;
    for (const auto& changed : change.paths) {
      if (!plan.target_keys.contains(normalize_path_key(changed))) continue;
      ParseOutcome outcome = parser->parse_change(changed);
      if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
        error_transition(WatcherStatus::Unavailable, failure->message, path_text(changed));
      } else if (auto* output = std::get_if<ParserOutput>(&outcome)) {
        file_changed(changed, std::move(*output));
      }
    }
  }
}

SourceWatcherManager::SourceWatcherManager(EventSink& events, SourceWatcherOptions options)
    : shared_(std::make_shared<Shared>(events, std::move(options))) {}

SourceWatcherManager::~SourceWatcherManager() {
  std::optional<WatcherHandle> handle;
  {
    std::lock_guard lock(shared_->mutex);
    handle.swap(shared_->handle);
  }
  if (handle) {
    handle->stop->send();
    handle->thread.join();
  }
}

SourceWatcherState SourceWatcherManager::get_state() const {
  return shared_->locked([&] { return shared_->state; });
}

Expected<SourceWatcherState> SourceWatcherManager::start(SourceType source, const SourcePathsConfig& paths) {
  std::vector<std::string> watched_paths;
  auto plan = build_plan(source, paths, watched_paths);
  if (!plan) return Expected<SourceWatcherState>::failure(plan.error());

  const bool running = shared_->locked([&] { return shared_->handle.has_value(); });
  if (running) stop(kRestartDetail);

  auto stop_channel = std::make_shared<StopChannel>();
  shared_->locked([&] {
    shared_->state.source = source;
    shared_->state.watched_paths = watched_paths;
    shared_->state.detail = "Watching source files.";
    shared_->state.status = WatcherStatus::Running;
    shared_->state.last_event_at_ms = now_ms();
  });

  std::thread thread([shared = shared_, plan = std::move(plan).value(), stop_channel] {
    shared->run_watcher(plan, *stop_channel);
  });

  auto snapshot = shared_->locked([&] {
    shared_->handle = WatcherHandle{stop_channel, std::move(thread)};
    return shared_->state;
  });
  shared_->emit(WatcherEventKind::Started, snapshot, std::nullopt, std::nullopt);
  return snapshot;
}

SourceWatcherState SourceWatcherManager::stop(const std::string& detail) {
  std::optional<WatcherHandle> handle = shared_->locked([&] {
    std::optional<WatcherHandle> taken;
    taken.swap(shared_->handle);
    return taken;
  });
  if (handle) {
    handle->stop->send();
    handle->thread.join();
  }
  auto snapshot = shared_->locked([&] {
    shared_->state.detail = detail;
    shared_->state.last_event_at_ms = now_ms();
    shared_->state.status = shared_->state.source ? WatcherStatus::Stopped : WatcherStatus::Idle;
    return shared_->state;
  });
  shared_->emit(WatcherEventKind::Stopped, snapshot, std::nullopt, std::nullopt);
  return snapshot;
}

}  // namespace corvana_arena_client_lib
