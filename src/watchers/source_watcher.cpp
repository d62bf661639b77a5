#include "watchers/source_watcher.hpp"

#include "core/path_key.hpp"
#include "text/unicode.hpp"

#include <atomic>
#include <condition_variable>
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

// Numbers every event of the process in the order it is handed to a sink.
std::atomic<std::uint64_t> g_event_sequence{0};

// Set by a watcher thread as its last act, so a stop can wait for it with a bound.
class ThreadEnd {
 public:
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

struct WatcherHandle {
  std::shared_ptr<StopChannel> stop;
  std::shared_ptr<ThreadEnd> end;
  std::thread thread;
};

struct WatchPlan {
  SourceType source;
  SourcePathsConfig paths;
  std::vector<fs::path> targets;
  std::unordered_set<std::string> target_keys;
  std::vector<fs::path> folders;
};

std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

struct SourceWatcherManager::Shared {
  Shared(EventSink& sink, SourceWatcherOptions opts) : events(sink), options(std::move(opts)) {}

  EventSink& events;
  const SourceWatcherOptions options;

  // Taken before `mutex` by everything that emits, and held while the event is handed to the
  // sink: events leave in the order of their sequence, and a stop that retires a thread is never
  // overtaken by that thread's last event.
  std::mutex emit_mutex;

  mutable std::mutex mutex;
  bool poisoned = false;
  SourceWatcherState state;
  std::optional<WatcherHandle> handle;
  std::vector<WatcherHandle> retired;  // stopped threads that had not ended within the grace
  std::uint64_t last_generation = 0;
  std::uint64_t active_generation = 0;  // the thread whose transitions count; 0: none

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

  // The caller holds emit_mutex.
  void emit_ordered(WatcherEventKind kind, SourceWatcherState snapshot, std::optional<std::string> file_path,
                    std::optional<ParserOutput> output) {
    SourceWatcherEvent event;
    event.kind = kind;
    event.detail = snapshot.detail;
    event.state = std::move(snapshot);
    event.file_path = std::move(file_path);
    event.occurred_at_ms = now_ms();
    event.parser_output = std::move(output);
    event.sequence = ++g_event_sequence;
    try {
      events.emit(kSourceWatcherEventName, to_json(event));
    } catch (...) {
      // A failure to deliver an event never reaches the watcher.
    }
  }

  // A transition of watcher thread `generation`: applied and emitted only while that thread is
  // the running one, so a stopped thread never overwrites what a stop or a newer start set.
  template <class Mutate>
  void thread_transition(std::uint64_t generation, WatcherEventKind kind, Mutate mutate,
                         std::optional<std::string> file_path, std::optional<ParserOutput> output) {
    std::lock_guard order(emit_mutex);
    auto snapshot = locked([&]() -> std::optional<SourceWatcherState> {
      if (active_generation != generation) return std::nullopt;
      mutate(state);
      state.last_event_at_ms = now_ms();
      return state;
    });
    if (snapshot) emit_ordered(kind, std::move(*snapshot), std::move(file_path), std::move(output));
  }

  // ERROR transitions, made only by the watcher thread; source and paths stay as they are.
  void error_transition(std::uint64_t generation, WatcherStatus status, std::string detail,
                        std::optional<std::string> file_path) {
    thread_transition(
        generation, WatcherEventKind::Error,
        [&](SourceWatcherState& s) {
          s.status = status;
          s.detail = std::move(detail);
        },
        std::move(file_path), std::nullopt);
  }

  void file_changed(std::uint64_t generation, std::string file_path, ParserOutput output) {
    const std::string detail = "Detected file change: " + output.file_path;
    thread_transition(
        generation, WatcherEventKind::FileChanged,
        [&](SourceWatcherState& s) {
          s.status = WatcherStatus::Running;
          s.detail = detail;
        },
        std::move(file_path), std::move(output));
  }

  void act_on(std::uint64_t generation, ParseOutcome outcome, const std::optional<fs::path>& changed) {
    if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
      std::optional<std::string> path;
      if (changed) {
        path = path_text(*changed);
      } else if (!failure->file_path.empty()) {
        path = failure->file_path;
      }
      error_transition(generation, WatcherStatus::Unavailable, std::move(failure->message), std::move(path));
    } else if (auto* output = std::get_if<ParserOutput>(&outcome)) {
      std::string path = changed ? path_text(*changed) : output->file_path;
      file_changed(generation, std::move(path), std::move(*output));
    }
  }

  void run_watcher(std::uint64_t generation, const WatchPlan& plan, const StopChannel& stop);

  // Joins the retired threads that have ended.
  void reap() {
    std::vector<WatcherHandle> ended;
    locked([&] {
      for (auto it = retired.begin(); it != retired.end();) {
        if (it->end->wait_for(std::chrono::milliseconds(0))) {
          ended.push_back(std::move(*it));
          it = retired.erase(it);
        } else {
          ++it;
        }
      }
    });
    for (auto& h : ended) h.thread.join();
  }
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

  WatchPlan plan{source, paths, {}, {}, {}};
  std::unordered_set<std::string> folder_keys;
  for (const auto& target : targets) {
    const fs::path path = path_from_utf8(target);
    plan.targets.push_back(path);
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

// A parser's call, with anything it throws turned into a failure the watcher reports.
template <class Call>
ParseOutcome guarded(Call call) {
  try {
    return call();
  } catch (...) {
    return ParseFailure{"Reading the tool's files failed: " + exception_text()};
  }
}

}  // namespace

void SourceWatcherManager::Shared::run_watcher(std::uint64_t generation, const WatchPlan& plan, const StopChannel& stop) {
  auto created = options.notifier_factory();
  if (!created) {
    error_transition(generation, WatcherStatus::Error,
                     "Failed to create " + std::string(to_text(plan.source)) + " watcher: " + created.error(), std::nullopt);
    return;
  }
  std::unique_ptr<Notifier> notifier = std::move(created).value();
  for (const auto& folder : plan.folders) {
    if (auto watched = notifier->watch(folder); !watched) {
      error_transition(generation, WatcherStatus::Error, "Failed to watch " + path_text(folder) + ": " + watched.error(),
                       std::nullopt);
      return;
    }
  }

  // The parser reads its baseline once the folders are watched, so no write falls between the
  // two. Its waits end early when a stop arrives.
  ParserRuntime runtime;
  runtime.sleep = [&stop](std::chrono::milliseconds wait) { return !stop.wait_for(wait); };
  runtime.stop_requested = [&stop] { return stop.try_receive(); };
  std::unique_ptr<ResultParser> parser = options.parser_factory(plan.source, plan.paths, runtime);

  std::vector<fs::path> lost;
  // A folder that is back is watched again, and its targets are read at once: the tool may have
  // written them while it was gone.
  auto look_for_lost = [&] {
    for (auto it = lost.begin(); it != lost.end();) {
      std::error_code ec;
      if (!fs::is_directory(*it, ec) || !notifier->watch(*it)) {
        ++it;
        continue;
      }
      const fs::path folder = *it;
      it = lost.erase(it);
      thread_transition(
          generation, WatcherEventKind::Started,
          [&](SourceWatcherState& s) {
            s.status = WatcherStatus::Running;
            s.detail = "Watching source files again: " + path_text(folder) + " is back.";
          },
          std::nullopt, std::nullopt);
      const std::string folder_key = normalize_path_key(folder);
      for (const auto& target : plan.targets) {
        if (normalize_path_key(target.parent_path()) != folder_key || !fs::exists(target, ec)) continue;
        act_on(generation, guarded([&] { return parser->parse_change(target); }), target);
      }
    }
  };

  while (!stop.try_receive()) {
    NotifierWait next = notifier->wait(stop, options.notification_wait);
    if (std::holds_alternative<StopRequested>(next)) break;
    if (auto* error = std::get_if<NotifierError>(&next)) {
      error_transition(generation, WatcherStatus::Error, error->message, std::nullopt);
    } else if (std::holds_alternative<NotifierClosed>(next)) {
      error_transition(generation, WatcherStatus::Error, "Watcher event channel disconnected.", std::nullopt);
      break;
    } else if (auto* gone = std::get_if<FolderLost>(&next)) {
      error_transition(generation, WatcherStatus::Error,
                       "Watched folder " + path_text(gone->folder) +
                           " is gone (deleted, renamed or unmounted); watching resumes when it is back.",
                       std::nullopt);
      lost.push_back(gone->folder);
    } else if (auto* change = std::get_if<ChangeEvent>(&next); change && change->kind != ChangeKind::Other) {
      for (const auto& changed : change->paths) {
        if (!plan.target_keys.contains(normalize_path_key(changed))) continue;
        act_on(generation, guarded([&] { return parser->parse_change(changed); }), changed);
      }
    }
    if (!lost.empty()) look_for_lost();
    act_on(generation, guarded([&] { return parser->on_idle(); }), std::nullopt);
  }
}

SourceWatcherManager::SourceWatcherManager(EventSink& events, SourceWatcherOptions options)
    : shared_(std::make_shared<Shared>(events, std::move(options))) {}

SourceWatcherManager::~SourceWatcherManager() {
  std::vector<WatcherHandle> threads;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->handle) threads.push_back(std::move(*shared_->handle));
    shared_->handle.reset();
    for (auto& h : shared_->retired) threads.push_back(std::move(h));
    shared_->retired.clear();
    shared_->active_generation = 0;
  }
  for (auto& h : threads) h.stop->send();
  for (auto& h : threads) h.thread.join();
}

SourceWatcherState SourceWatcherManager::get_state() const {
  return shared_->locked([&] { return shared_->state; });
}

Expected<SourceWatcherState> SourceWatcherManager::start(SourceType source, const SourcePathsConfig& paths) {
  std::vector<std::string> watched_paths;
  auto plan = build_plan(source, paths, watched_paths);
  if (!plan) return Expected<SourceWatcherState>::failure(plan.error());

  try {
    auto stop_channel = std::make_shared<StopChannel>();
    auto end = std::make_shared<ThreadEnd>();

    const bool running = shared_->locked([&] { return shared_->handle.has_value(); });
    if (running) stop(kRestartDetail);

    // The new thread's first transition waits for emit_mutex, so STARTED always comes first.
    std::lock_guard order(shared_->emit_mutex);
    const std::uint64_t generation = shared_->locked([&] { return shared_->last_generation + 1; });
    std::thread thread([shared = shared_, plan = std::move(plan).value(), stop_channel, end, generation] {
      try {
        shared->run_watcher(generation, plan, *stop_channel);
      } catch (...) {
        shared->error_transition(generation, WatcherStatus::Error,
                                 "Watcher stopped after an unexpected error: " + exception_text(), std::nullopt);
      }
      end->finish();
    });
    auto snapshot = shared_->locked([&] {
      shared_->last_generation = generation;
      shared_->active_generation = generation;
      shared_->handle = WatcherHandle{stop_channel, end, std::move(thread)};
      shared_->state.source = source;
      shared_->state.watched_paths = watched_paths;
      shared_->state.detail = "Watching source files.";
      shared_->state.status = WatcherStatus::Running;
      shared_->state.last_event_at_ms = now_ms();
      return shared_->state;
    });
    shared_->emit_ordered(WatcherEventKind::Started, snapshot, std::nullopt, std::nullopt);
    return snapshot;
  } catch (const std::system_error& e) {
    // Out of descriptors or threads: the old watcher, if any, is already stopped.
    return Expected<SourceWatcherState>::failure(std::string("Failed to start the watcher: ") + e.what());
  }
}

SourceWatcherState SourceWatcherManager::stop(const std::string& detail) {
  std::optional<WatcherHandle> handle;
  {
    std::lock_guard order(shared_->emit_mutex);
    handle = shared_->locked([&] {
      std::optional<WatcherHandle> taken;
      taken.swap(shared_->handle);
      shared_->active_generation = 0;
      return taken;
    });
  }
  if (handle) {
    handle->stop->send();
    if (handle->end->wait_for(shared_->options.stop_grace)) {
      handle->thread.join();
    } else {
      shared_->locked([&] { shared_->retired.push_back(std::move(*handle)); });
    }
  }
  shared_->reap();

  std::lock_guard order(shared_->emit_mutex);
  auto snapshot = shared_->locked([&] {
    shared_->state.detail = detail;
    shared_->state.last_event_at_ms = now_ms();
    shared_->state.status = shared_->state.source ? WatcherStatus::Stopped : WatcherStatus::Idle;
    return shared_->state;
  });
  shared_->emit_ordered(WatcherEventKind::Stopped, snapshot, std::nullopt, std::nullopt);
  return snapshot;
}

}  // namespace corvana_arena_client_lib
