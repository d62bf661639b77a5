/*
 * Runs SourceWatcherManager against real folders in a temporary directory and checks the events it
 * emits and the states it returns. A typical test starts the manager with a recording sink, waits
 * through the shared log until the folders are registered, writes the target and then looks for
 * the expected kind of event from a known index on. That order matters, because the watcher works
 * on its own thread and a write made before registration may go unnoticed. Where a test needs a
 * certain failure or delay, scripted parsers and notifiers are put in through the factories in the
 * options.
 */
#include "core/path_key.hpp"
#include "watchers/source_watcher.hpp"

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvana_test::RecordingSink;
using corvana_test::text_of;
using corvana_test::TempDir;
using corvana_test::write_file;
using namespace std::chrono_literals;

namespace {

// Fills the first of the three paths and leaves the two notebook paths empty.
lib::SourcePathsConfig daken(const fs::path& xml) { return {xml.string(), "", ""}; }

// Both texts hold no items, but they differ in length, so a reported file size tells which of them
// was read.
constexpr const char* kEmptyList = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n</Results>\r\n";
constexpr const char* kOtherEmptyList = "<Results/>";

// Waits until an event of `kind` arrives at position `index` or later; returns its payload.
json::object wait_kind(const RecordingSink& sink, std::size_t from, std::string_view kind) {
  // Each round asks for one more event than the last and then scans again from the start index.
  // With from = 1 it first waits for two events, which skips the STARTED at index 0. The 30
  // seconds apply to each further event, not to the whole search.
  for (std::size_t n = from + 1; sink.wait_for(n, 30s); ++n) {
    auto events = sink.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (text_of(events[i].payload.at("kind")) == kind) return events[i].payload.as_object();
    }
  }
  // The empty object returned after this failure has no keys, so a caller's next at() throws and
  // ends the test there.
  ADD_FAILURE() << "no " << kind << " event";
  return {};
}

// The platform's notifier, observed: it records the folders it watches and tells when the watcher
// first waits on it, that is once every folder is registered, so a test writes only after that.
class ObservedNotifier final : public lib::Notifier {
 public:
  // Shared by the test thread and the watcher threads, with the mutex guarding both folders and
  // waiting. The count never goes down: it tells how many notifiers have reached their first wait,
  // not how many are waiting now.
  struct Log {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<fs::path> folders;
    int waiting = 0;
  };
  ObservedNotifier(std::unique_ptr<lib::Notifier> inner, std::shared_ptr<Log> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  lib::Expected<bool> watch(const fs::path& folder) override {
    std::lock_guard lock(log_->mutex);
    // Recorded before the real call, so a folder is listed even when watching it fails.
    log_->folders.push_back(folder);
    return inner_->watch(folder);
  }
  lib::NotifierWait wait(const lib::StopChannel& stop, std::chrono::milliseconds timeout) override {
    // Each notifier announces itself once, so the count follows notifiers and not wait calls.
    // After a restart the second notifier takes it from 1 to 2.
    if (!announced_) {
      announced_ = true;
      std::lock_guard lock(log_->mutex);
      ++log_->waiting;
      log_->ready.notify_all();
    }
    // The log's lock is released by now, so a long wait does not keep the test from reading the
    // log.
    return inner_->wait(stop, timeout);
  }

 private:
  std::unique_ptr<lib::Notifier> inner_;
  std::shared_ptr<Log> log_;
  bool announced_ = false;
};

// The manager is a local of each test body, so it is destroyed before the sink and the directory
// that it works with.
class SourceWatcherTest : public ::testing::Test {
 protected:
  fs::path target() const { return dir / "today_update.xml"; }

  // Replaces the notifier factory and keeps the other options as given, so it can be combined with
  // a scripted parser.
  lib::SourceWatcherOptions observed(lib::SourceWatcherOptions options = {}) {
    // The capture copies the shared pointer instead of using the fixture. All notifiers made here
    // write to the same log, which is why the counts add up over restarts.
    options.notifier_factory = [log = log]() -> lib::Expected<std::unique_ptr<lib::Notifier>> {
      return std::unique_ptr<lib::Notifier>(
          std::make_unique<ObservedNotifier>(lib::create_platform_notifier().value(), log));
    };
    return options;
  }

  // Waits until `count` watcher threads in all have registered their folders.
  void wait_watching(int count = 1) {
    // The count is cumulative, so a test that restarts the watcher has to ask for 2. A timeout
    // here leaves just this helper: the test is marked as failed but its body goes on.
    std::unique_lock lock(log->mutex);
    ASSERT_TRUE(log->ready.wait_for(lock, 30s, [&] { return log->waiting >= count; }));
  }

  TempDir dir;
  RecordingSink sink;
  std::shared_ptr<ObservedNotifier::Log> log = std::make_shared<ObservedNotifier::Log>();
};

// With nothing to stop, the status stays Idle, yet the detail and the time are set and one STOPPED
// event still goes out.
TEST_F(SourceWatcherTest, StopBeforeAnyStartIsIdleWithTheStopDetail) {
  lib::SourceWatcherManager watcher(sink);
  const auto before = lib::now_ms();
  auto state = watcher.stop(lib::kStopFromClientDetail);
  EXPECT_EQ(state.status, lib::WatcherStatus::Idle);
  EXPECT_EQ(state.detail, "Watcher stopped from client.");
  ASSERT_TRUE(state.last_event_at_ms);
  EXPECT_GE(*state.last_event_at_ms, before);
  ASSERT_EQ(sink.size(), 1u);
  const auto events = sink.events();
  const auto& payload = events[0].payload;
  EXPECT_EQ(events[0].name, "source-watcher://event");
  // The event has to carry the same state that the caller got back, compared as JSON text.
  EXPECT_EQ(json::serialize(payload.at("state")),
            json::serialize(lib::to_json(state)));
  EXPECT_EQ(text_of(payload.at("kind")), "STOPPED");
  EXPECT_EQ(text_of(payload.at("detail")), "Watcher stopped from client.");
  EXPECT_TRUE(payload.at("filePath").is_null());
  EXPECT_TRUE(payload.at("parserOutput").is_null());
  // as_uint64 also checks how the number is stored: it throws if the value is kept as another
  // kind.
  EXPECT_GE(payload.at("occurredAtMs").as_uint64(), *state.last_event_at_ms);
}

TEST_F(SourceWatcherTest, FailedStartChangesNothingAndEmitsNothing) {
  lib::SourceWatcherManager watcher(sink, observed());
  // An ordinary file that one case below uses as a parent folder, to tell "exists" from "is a
  // directory".
  write_file(dir / "a-file", "");
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  ASSERT_TRUE(sink.wait_for(1));
  // Taken after STARTED has arrived, as the state that the failing starts must leave untouched.
  const auto running = watcher.get_state();

  // The source decides which paths are checked, so filled paths of the other tool do not help.
  // Spaces, tabs and the wide space U+3000 count as unset, and with both notebook paths blank the
  // export path is the one named. The root has no parent folder, and a parent that is missing or
  // is a plain file gets the same "not an existing directory" message.
  struct Case {
    lib::SourceType source;
    lib::SourcePathsConfig paths;
    std::string error;
  } cases[] = {
      {lib::SourceType::DakenCounter, {" \t", "/x/recent.json", "/x/summary.json"},
       "Set inf_daken_counter / today_update.xml before starting the watcher."},
      {lib::SourceType::Notebook, {"/x/today_update.xml", "", " "}, "Set inf-notebook / export/recent.json before starting the watcher."},
      {lib::SourceType::Notebook, {"", (dir / "recent.json").string(), "\u3000"},
       "Set inf-notebook / records/summary.json before starting the watcher."},
      {lib::SourceType::DakenCounter, {"/", "", ""}, "Cannot watch / because the parent directory is missing."},
      {lib::SourceType::DakenCounter, daken(dir / "absent" / "today_update.xml"),
       "Cannot watch " + (dir / "absent" / "today_update.xml").string() + " because " + (dir / "absent").string() +
           " is not an existing directory."},
      {lib::SourceType::DakenCounter, daken(dir / "a-file" / "today_update.xml"),
       "Cannot watch " + (dir / "a-file" / "today_update.xml").string() + " because " + (dir / "a-file").string() +
           " is not an existing directory."},
  };
  for (const auto& c : cases) {
    auto result = watcher.start(c.source, c.paths);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(sink.size(), 1u);  // only the first STARTED
  // Comparing the JSON covers all the fields that to_json writes, the time of the last event among
  // them, so a failed start may not even touch that.
  const auto after = watcher.get_state();
  EXPECT_EQ(json::serialize(lib::to_json(after)), json::serialize(lib::to_json(running)));

  // The watcher that was running still reports changes.
  wait_watching();
  write_file(target(), "<items/>");
  // Index 1 is the first position after the single STARTED, as the failed starts added nothing.
  wait_kind(sink, 1, "FILE_CHANGED");
}

TEST_F(SourceWatcherTest, ReportsCreatedModifiedAndRenamedTargetsButNotNeighbours) {
  lib::SourceWatcherManager watcher(sink, observed());
  auto started = watcher.start(lib::SourceType::DakenCounter, daken(target()));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started.value().status, lib::WatcherStatus::Running);
  ASSERT_TRUE(sink.wait_for(1));
  EXPECT_EQ(sink.kinds(), std::vector<std::string>{"STARTED"});
  wait_watching();

  // The name begins with the whole target name, so a comparison by prefix would wrongly accept it.
  write_file(dir / "today_update.xml.bak", "neighbour");
  write_file(dir / "other.xml", "neighbour");

  // Created (and written): at least one event per notification.
  write_file(target(), kEmptyList);
  // Searching from index 1 skips STARTED. An event for a neighbour would be found here too and
  // would then fail the path check.
  auto changed = wait_kind(sink, 1, "FILE_CHANGED");
  EXPECT_EQ(text_of(changed.at("filePath")), target().string());
  EXPECT_EQ(text_of(changed.at("detail")), "Detected file change: " + target().string());
  EXPECT_EQ(text_of(changed.at("state").at("status")), "RUNNING");
  const auto& output = changed.at("parserOutput").as_object();
  EXPECT_EQ(text_of(output.at("source")), "inf_daken_counter");
  EXPECT_EQ(text_of(output.at("filePath")), target().string());
  // A well-formed list without items is a good parse with empty arrays, not an error.
  EXPECT_EQ(output.at("observations").as_array().size(), 0u);
  EXPECT_EQ(output.at("unresolvedCases").as_array().size(), 0u);

  // A file written elsewhere and renamed into place counts as a change of the target.
  std::this_thread::sleep_for(50ms);
  // One write can cause several events, hence the pause before this index is taken: a late one
  // from the first write could otherwise pass for the rename.
  const auto before_rename = sink.size();
  write_file(dir / "staging.tmp", kOtherEmptyList);
  fs::rename(dir / "staging.tmp", target());
  auto renamed = wait_kind(sink, before_rename, "FILE_CHANGED");
  // The size is 10 bytes, the length of the renamed text, which shows that the new content was
  // read and not the longer list it replaced.
  EXPECT_EQ(renamed.at("parserOutput").at("fileSizeBytes"), std::string_view(kOtherEmptyList).size());

  // No event ever named a neighbour file.
  std::this_thread::sleep_for(100ms);
  for (const auto& e : sink.events()) {
    // Events that concern no file, such as STOPPED, carry null here.
    if (!e.payload.at("filePath").is_null()) {
      EXPECT_EQ(text_of(e.payload.at("filePath")), target().string());
    }
  }

  auto stopped = watcher.stop(lib::kStopFromClientDetail);
  EXPECT_EQ(stopped.status, lib::WatcherStatus::Stopped);
  // A stopped state still names the source and the paths of the run that ended.
  EXPECT_EQ(stopped.source, lib::SourceType::DakenCounter);
  EXPECT_EQ(stopped.watched_paths, std::vector<std::string>{target().string()});
  EXPECT_EQ(sink.kinds().back(), "STOPPED");

  // After the stop nothing more is reported.
  const auto after_stop = sink.size();
  write_file(target(), kOtherEmptyList);
  // There is no event to wait for when none is expected, so the test gives a late one a fixed time
  // to show up.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(sink.size(), after_stop);
}

// The folder is named in the configuration's text; the notifier gets the folder itself and the
// change comes back under the configured name.
TEST_F(SourceWatcherTest, AFolderWithAJapaneseNameIsWatchedAndReportedByItsName) {
  // The u8 literal makes the path from UTF-8 whatever the platform's narrow encoding is, and the
  // name also holds a space.
  const fs::path folder = dir.path() / fs::path(u8"音ゲー ツール");
  fs::create_directories(folder);
  const std::string configured = lib::path_text(folder / "today_update.xml");
  lib::SourceWatcherManager watcher(sink, observed());
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, {configured, "", ""}).ok());
  wait_watching();
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->folders.size(), 1u);
    // Compares the folders by identity in the file system, not by spelling, so a name damaged on
    // the way from text to path would not pass.
    EXPECT_TRUE(fs::equivalent(log->folders[0], folder));
  }
  write_file(folder / "today_update.xml", kEmptyList);
  auto changed = wait_kind(sink, 1, "FILE_CHANGED");
  EXPECT_EQ(text_of(changed.at("filePath")), configured);
  EXPECT_EQ(text_of(changed.at("parserOutput").at("filePath")), configured);
}

TEST_F(SourceWatcherTest, PathsDifferingInCaseOrSlashesNameTheSameTarget) {
  lib::SourceWatcherManager watcher(sink, observed());
  // Three differences at once from the file written below: a doubled slash, a "." step and capital
  // letters. The watcher has to match the names itself even where the file system tells case
  // apart.
  const std::string configured = dir.path().string() + "//./TODAY_UPDATE.XML";
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(configured)).ok());
  wait_watching();
  // The state keeps the text exactly as configured; the looser comparison is used for matching and
  // does not rewrite it.
  EXPECT_EQ(watcher.get_state().watched_paths, std::vector<std::string>{configured});
  write_file(target(), kEmptyList);
  auto changed = wait_kind(sink, 1, "FILE_CHANGED");
  // Reported as the notifier names it: the configured folder joined with the file's name (by
  // the platform's separator).
  EXPECT_EQ(text_of(changed.at("filePath")), lib::path_text(fs::path(dir.path().string() + "//.") / "today_update.xml"));
}

TEST_F(SourceWatcherTest, RestartStopsTheOldWatcherFirst) {
  fs::create_directories(dir / "notebook" / "export");
  fs::create_directories(dir / "notebook" / "records");
  lib::SourceWatcherManager watcher(sink, observed());
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  wait_watching(1);
  // The daken path is empty here, so the new configuration no longer mentions the old target.
  const lib::SourcePathsConfig notebook{"", (dir / "notebook" / "export" / "recent.json").string(),
                                        (dir / "notebook" / "records" / "summary.json").string()};
  auto restarted = watcher.start(lib::SourceType::Notebook, notebook);
  ASSERT_TRUE(restarted.ok());
  // Three events make up the restart: STARTED for the first watcher, STOPPED for it, and STARTED
  // for the second.
  ASSERT_TRUE(sink.wait_for(3));
  auto events = sink.events();
  EXPECT_EQ(sink.kinds(), (std::vector<std::string>{"STARTED", "STOPPED", "STARTED"}));
  EXPECT_EQ(text_of(events[1].payload.at("detail")), "Watcher restarted with updated source settings.");
  // The STOPPED event describes the watcher that ended, so it names the old source although the
  // new settings are already known.
  EXPECT_EQ(text_of(events[1].payload.at("state").at("source")), "inf_daken_counter");
  EXPECT_EQ(text_of(events[1].payload.at("state").at("status")), "STOPPED");
  EXPECT_EQ(text_of(events[2].payload.at("state").at("source")), "inf-notebook");
  // The export file comes before the records file.
  EXPECT_EQ(restarted.value().watched_paths,
            (std::vector<std::string>{notebook.notebook_export_recent_json, notebook.notebook_records_recent_json}));

  // The old target is no longer watched; both new ones are.
  wait_watching(2);
  // Written first on purpose: if the old folder watch were still reporting, its event could be the
  // first one found from index 3 on, and the path check would fail.
  write_file(target(), "old");
  write_file(notebook.notebook_records_recent_json, R"({"musics": {}})");
  auto changed = wait_kind(sink, 3, "FILE_CHANGED");
  EXPECT_EQ(text_of(changed.at("filePath")), notebook.notebook_records_recent_json);
  EXPECT_EQ(text_of(changed.at("parserOutput").at("source")), "inf-notebook");
}

TEST_F(SourceWatcherTest, NotebookFilesInOneFolderWatchThatFolderOnce) {
  lib::SourceWatcherManager watcher(sink, observed());
  // The same folder is spelled in two ways, plainly and with a "/./" step, so comparing the raw
  // text would give two folders.
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, {"", (dir / "recent.json").string(), (dir.path().string() + "/./summary.json")}).ok());
  wait_watching();
  write_file(dir / "summary.json", R"({"musics": {}})");
  wait_kind(sink, 1, "FILE_CHANGED");
  watcher.stop("done");
  // The whole list is compared, so a second registration under the other spelling would fail here.
  EXPECT_EQ(log->folders, std::vector<fs::path>{dir.path()});
}

// A parser whose answers the test sets, to walk the status through parse failures. The watcher
// thread takes answers while the test looks at what is left, so the script has its own lock.
class ParseScript {
 public:
  void push(lib::ParseOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  // Hands out the answers in the order they were pushed, each one once. Nothing is returned when
  // the script is used up, which the parser turns into an ignored change.
  std::optional<lib::ParseOutcome> take() {
    std::lock_guard lock(mutex_);
    if (outcomes_.empty()) return std::nullopt;
    auto next = std::move(outcomes_.front());
    outcomes_.pop_front();
    return next;
  }
  // True means that the last answer has been taken, not that its event has been emitted, so a test
  // still has to wait on the sink afterwards.
  bool empty() const {
    std::lock_guard lock(mutex_);
    return outcomes_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<lib::ParseOutcome> outcomes_;
};

class ScriptedParser final : public lib::ResultParser {
 public:
  explicit ScriptedParser(std::shared_ptr<ParseScript> script) : script_(std::move(script)) {}
  lib::ParseOutcome parse_change(const fs::path& changed) override {
    auto next = script_->take();
    // Extra notifications after the script's end must not add events, or the positions that the
    // test checks would shift.
    if (!next) return lib::IgnoreChange{};
    // The prepared output cannot know which file will change, so its path is filled in on the way
    // out.
    if (auto* output = std::get_if<lib::ParserOutput>(&*next)) output->file_path = changed.string();
    return std::move(*next);
  }

 private:
  std::shared_ptr<ParseScript> script_;
};

TEST_F(SourceWatcherTest, ParseFailureMakesItUnavailableUntilTheNextGoodParse) {
  // Three answers for three changes: a failure, a change to be ignored, and a good parse with one
  // play whose score is 1234.
  auto script = std::make_shared<ParseScript>();
  script->push(lib::ParseFailure{"today_update.xml is missing the closing </item>"});
  script->push(lib::IgnoreChange{});
  lib::ParserOutput good;
  good.observations.push_back({"", "SP", "ANOTHER", "A", "a", 1234, 5});
  script->push(good);
  lib::SourceWatcherOptions options;
  // The parser ignores its configuration and takes its answers from the script, which the test
  // keeps a share of to see how far it has got.
  options.parser_factory = [script](lib::SourceType, const lib::SourcePathsConfig&, const lib::ParserRuntime&) {
    return std::make_unique<ScriptedParser>(script);
  };
  lib::SourceWatcherManager watcher(sink, observed(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  wait_watching();

  write_file(target(), "half");
  // The parser's own message becomes the detail. UNAVAILABLE means that the files could not be
  // read, in contrast to the ERROR status that notifier failures give.
  auto error = wait_kind(sink, 1, "ERROR");
  EXPECT_EQ(text_of(error.at("state").at("status")), "UNAVAILABLE");
  EXPECT_EQ(text_of(error.at("detail")), "today_update.xml is missing the closing </item>");
  EXPECT_EQ(text_of(error.at("filePath")), target().string());
  EXPECT_TRUE(error.at("parserOutput").is_null());
  EXPECT_EQ(text_of(error.at("state").at("source")), "inf_daken_counter");

  // An ignored change emits nothing; the good parse brings RUNNING back with the plays. (One
  // write may be several notifications, on Windows above all: the script may be used up already.)
  while (!script->empty()) {
    // Writes again until all answers are taken; the pause gives the watcher thread time to take
    // one before the next write.
    write_file(target(), "whole");
    std::this_thread::sleep_for(30ms);
  }
  auto changed = wait_kind(sink, 2, "FILE_CHANGED");
  // With STARTED at 0, ERROR at 1 and FILE_CHANGED directly after it at 2, there is no room for an
  // event from the ignored change.
  EXPECT_EQ(sink.kinds().at(1), "ERROR");
  EXPECT_EQ(sink.kinds().at(2), "FILE_CHANGED");
  EXPECT_EQ(text_of(changed.at("state").at("status")), "RUNNING");
  EXPECT_EQ(changed.at("parserOutput").at("observations").at(0).at("score"), 1234);
  EXPECT_EQ(watcher.get_state().status, lib::WatcherStatus::Running);
}

// A notifier driven by a list of canned waits, for the notifier's own failures.
class ScriptedNotifier final : public lib::Notifier {
 public:
  ScriptedNotifier(std::deque<lib::NotifierWait> waits, std::optional<std::string> watch_error)
      : waits_(std::move(waits)), watch_error_(std::move(watch_error)) {}
  // With an error text set, each call fails with it; without one, each folder is accepted and
  // nothing is really watched.
  lib::Expected<bool> watch(const fs::path&) override {
    if (watch_error_) return lib::Expected<bool>::failure(*watch_error_);
    return true;
  }
  lib::NotifierWait wait(const lib::StopChannel& stop, std::chrono::milliseconds timeout) override {
    // Once the list is used up it acts like a quiet notifier: it sleeps for at most 20 ms and then
    // looks for a stop without blocking, so a stop is noticed soon even when the timeout is long.
    if (waits_.empty()) {
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(20)));
      return stop.try_receive() ? lib::NotifierWait{lib::StopRequested{}} : lib::NotifierWait{lib::WaitTimedOut{}};
    }
    // Canned answers come back at once, without regard to the timeout or the stop.
    auto next = std::move(waits_.front());
    waits_.pop_front();
    return next;
  }

 private:
  std::deque<lib::NotifierWait> waits_;
  std::optional<std::string> watch_error_;
};

// The notifier is created and used on the watcher thread, so its failures do not make start()
// fail; they arrive afterwards as ERROR events.
TEST_F(SourceWatcherTest, NotifierFailuresBecomeErrorEvents) {
  struct Case {
    std::string name;
    std::function<lib::Expected<std::unique_ptr<lib::Notifier>>()> factory;
    std::vector<std::string> details;  // ERROR details expected, in order
    bool thread_ends;
  };
  const std::string folder = dir.path().string();
  std::vector<Case> cases = {
      {"create", [] { return lib::Expected<std::unique_ptr<lib::Notifier>>::failure("Too many open files (os error 24)"); },
       {"Failed to create inf_daken_counter watcher: Too many open files (os error 24)"}, true},
      {"watch", [] { return lib::Expected<std::unique_ptr<lib::Notifier>>(std::make_unique<ScriptedNotifier>(
                         std::deque<lib::NotifierWait>{}, "No space left on device (os error 28)")); },
       {"Failed to watch " + folder + ": No space left on device (os error 28)"}, true},
      {"error then closed",
       [] {
         // An error is reported and watching goes on to the next wait, while a closed notifier
         // ends it. Both details must therefore appear, in this order.
         std::deque<lib::NotifierWait> waits;
         waits.push_back(lib::NotifierError{"inotify event queue overflowed; changes may have been missed"});
         waits.push_back(lib::NotifierClosed{});
         return lib::Expected<std::unique_ptr<lib::Notifier>>(std::make_unique<ScriptedNotifier>(std::move(waits), std::nullopt));
       },
       {"inotify event queue overflowed; changes may have been missed", "Watcher event channel disconnected."}, true},
  };
  for (const auto& c : cases) {
    // A sink for each case, so that the counts start from zero again.
    RecordingSink events;
    lib::SourceWatcherOptions options;
    options.notifier_factory = c.factory;
    lib::SourceWatcherManager watcher(events, options);
    ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok()) << c.name;
    // One STARTED plus the expected errors: the last case has two details, so it waits for three
    // events.
    ASSERT_TRUE(events.wait_for(1 + c.details.size())) << c.name;
    std::vector<std::string> details;
    for (const auto& e : events.events()) {
      if (e.payload.at("kind") != "ERROR") continue;
      details.emplace_back(e.payload.at("detail").as_string());
      EXPECT_EQ(text_of(e.payload.at("state").at("status")), "ERROR") << c.name;
      // No file is to blame for a notifier failure, so the path is null.
      EXPECT_TRUE(e.payload.at("filePath").is_null()) << c.name;
    }
    EXPECT_EQ(details, c.details) << c.name;
    // The ended thread is joined by the next stop without waiting; stop still reports STOPPED.
    auto stopped = watcher.stop(lib::kStopFromClientDetail);
    EXPECT_EQ(stopped.status, lib::WatcherStatus::Stopped) << c.name;
  }
}

TEST_F(SourceWatcherTest, StopWakesTheWatcherAtOnceWhateverTheWait) {
  lib::SourceWatcherOptions options;
  options.notification_wait = std::chrono::hours(1);  // stop must not depend on the wait running out
  lib::SourceWatcherManager watcher(sink, options);
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  // Gives the thread time to reach its wait, so that the stop has to interrupt a wait already in
  // progress.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(watcher.stop("bye").status, lib::WatcherStatus::Stopped);
}

// Changes the target and reads the state from two other threads while the manager is started and
// stopped in quick succession.
TEST_F(SourceWatcherTest, StartStopStormsKeepStateAndEventsConsistent) {
  lib::SourceWatcherManager watcher(sink);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) write_file(target(), kEmptyList);
  });
  std::thread reader([&] {
    while (!done) {
      auto state = watcher.get_state();
      // A reader must get a complete state at any moment, even in the middle of a restart.
      EXPECT_FALSE(state.detail.empty());
    }
  });
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
    // Even rounds stop explicitly and odd rounds leave the watcher running, so that the next start
    // has to restart it.
    if (i % 2 == 0) watcher.stop(lib::kStopFromClientDetail);
  }
  // Stops the watcher left by round 39. The count then comes out even: 20 explicit stops, 19
  // restarts and this one make 40 STOPPED for 40 starts.
  watcher.stop(lib::kStopFromClientDetail);
  done = true;
  writer.join();
  reader.join();

  auto kinds = sink.kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "STARTED"), kRounds);
  // Every start after the first stops something: explicitly or as a restart.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "STOPPED"), kRounds);
  EXPECT_EQ(kinds.back(), "STOPPED");
  // The file is being rewritten while it is parsed, and even so no failure may be reported.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ERROR"), 0);
  EXPECT_EQ(watcher.get_state().status, lib::WatcherStatus::Stopped);
}

// Answers every change with an empty envelope, or throws when told to.
class EnvelopeParser final : public lib::ResultParser {
 public:
  explicit EnvelopeParser(std::shared_ptr<std::atomic<int>> throw_next) : throw_next_(std::move(throw_next)) {}
  lib::ParseOutcome parse_change(const fs::path& changed) override {
    // exchange reads and clears the flag in one step, so a value of 1 makes one parse throw and
    // the next one succeed. Without a flag the parser never throws.
    if (throw_next_ && throw_next_->exchange(0) > 0) throw std::runtime_error("out of memory while reading");
    lib::ParserOutput output;
    output.file_path = changed.string();
    return output;
  }

 private:
  std::shared_ptr<std::atomic<int>> throw_next_;
};

// All parsers made by this factory share one flag, so a throw used up by one parser is not
// repeated by the next after a restart.
lib::SourceWatcherOptions envelope_parser(std::shared_ptr<std::atomic<int>> throw_next = nullptr) {
  lib::SourceWatcherOptions options;
  options.parser_factory = [throw_next](lib::SourceType, const lib::SourcePathsConfig&, const lib::ParserRuntime&) {
    return std::make_unique<EnvelopeParser>(throw_next);
  };
  return options;
}

// Counts in a list fetched once, so events that arrive during the count are left out.
std::size_t count_kind(const RecordingSink& sink, std::string_view kind) {
  auto kinds = sink.kinds();
  return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

TEST_F(SourceWatcherTest, EveryNotificationIsItsOwnEvent) {
  lib::SourceWatcherManager watcher(sink, observed(envelope_parser()));
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  wait_watching();
  // A second write once the first has been reported: the notifier sees it as a change of its own.
  write_file(target(), "first");
  wait_kind(sink, 1, "FILE_CHANGED");
  // The search for the second event starts here, so that the one already found cannot satisfy it
  // again.
  const auto after_first = sink.size();
  write_file(target(), "second");
  wait_kind(sink, after_first, "FILE_CHANGED");
  // At least two and not exactly two, because a single write can be reported more than once.
  EXPECT_GE(count_kind(sink, "FILE_CHANGED"), 2u);
}

TEST_F(SourceWatcherTest, ParserThatThrowsMakesItUnavailableAndWatchingGoesOn) {
  auto throw_next = std::make_shared<std::atomic<int>>(1);
  lib::SourceWatcherManager watcher(sink, observed(envelope_parser(throw_next)));
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
  wait_watching();
  write_file(target(), "x");
  // The exception's text is appended to a fixed prefix, and the status is the same as after an
  // ordinary parse failure.
  auto error = wait_kind(sink, 1, "ERROR");
  EXPECT_EQ(text_of(error.at("detail")), "Reading the tool's files failed: out of memory while reading");
  EXPECT_EQ(text_of(error.at("state").at("status")), "UNAVAILABLE");
  const auto after_error = sink.size();
  write_file(target(), "y");
  // The flag was cleared by the throw, so the next change parses normally and brings the status
  // back without a restart.
  auto changed = wait_kind(sink, after_error, "FILE_CHANGED");
  EXPECT_EQ(text_of(changed.at("state").at("status")), "RUNNING");
}

// Every event carries a number that grows in the order the events leave, whichever thread emits
// them: a receiver can drop one that arrives after a later one.
TEST_F(SourceWatcherTest, EventsAreNumberedInTheOrderTheyLeave) {
  // The real notifier is used without waiting for registration: file changes may fall anywhere
  // between the starts and stops, which mixes events from both threads.
  lib::SourceWatcherManager watcher(sink, envelope_parser());
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) write_file(target(), "x");
  });
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
    std::this_thread::yield();
    // Every third round stops explicitly; the others are ended by the next start or by the final
    // stop.
    if (i % 3 == 0) watcher.stop(lib::kStopFromClientDetail);
  }
  watcher.stop(lib::kStopFromClientDetail);
  done = true;
  writer.join();

  const auto events = sink.events();
  // 30 starts and 30 stops give at least 60 events, and reported file changes come on top.
  ASSERT_GE(events.size(), 60u);
  // Starting from 0 with a strict comparison also requires the first number to be at least 1.
  std::uint64_t last = 0;
  bool stopped = false;
  for (const auto& e : events) {
    const auto sequence = e.payload.at("sequence").to_number<std::uint64_t>();
    EXPECT_GT(sequence, last);
    last = sequence;
    // After a STOPPED, nothing of the stopped thread: the next event starts a watcher again.
    const std::string kind = text_of(e.payload.at("kind"));
    if (stopped) {
      EXPECT_EQ(kind, "STARTED");
    }
    stopped = kind == "STOPPED";
  }
}

// A thread that does not get to a stop within the stop's grace is left to end by itself; what it
// does after that never reaches the page and never overwrites the state.
TEST_F(SourceWatcherTest, AStoppedThreadNeverOverwritesTheStateOfANewerStart) {
  // Both flags are guarded by the mutex and share one condition variable. The parser sets parsing,
  // the test sets release, and each side waits for the other's flag.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool parsing = false;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  class BlockedParser final : public lib::ResultParser {
   public:
    explicit BlockedParser(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    lib::ParseOutcome parse_change(const fs::path& changed) override {
      std::unique_lock lock(gate_->mutex);
      gate_->parsing = true;
      gate_->changed.notify_all();
      gate_->changed.wait(lock, [&] { return gate_->release; });  // deaf to the stop on purpose
      lib::ParserOutput output;
      output.file_path = changed.string();
      return output;
    }

   private:
    std::shared_ptr<Gate> gate_;
  };
  lib::SourceWatcherOptions options;
  // Declared outside the manager's block because the factory holds a reference to it, and the
  // manager's threads end with that block.
  std::atomic<int> started = 0;
  options.parser_factory = [gate, &started](lib::SourceType, const lib::SourcePathsConfig&, const lib::ParserRuntime&)
      -> std::unique_ptr<lib::ResultParser> {
    // The first watcher gets the parser that blocks, and any later one gets the parser that
    // answers at once.
    if (started++ == 0) return std::make_unique<BlockedParser>(gate);
    return std::make_unique<EnvelopeParser>(nullptr);
  };
  {
    lib::SourceWatcherManager watcher(sink, observed(options));
    ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
    wait_watching();
    write_file(target(), "x");
    {
      std::unique_lock lock(gate->mutex);
      // Without this wait the stop could come before the parser is entered, and no thread would be
      // left behind to test.
      ASSERT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->parsing; }));
    }
    // The parser is still blocked here, so stop() has to return on its own grace period and not on
    // the end of the thread.
    EXPECT_EQ(watcher.stop(lib::kStopFromClientDetail).status, lib::WatcherStatus::Stopped);
    // Started while the old thread is still inside its parser, so that two threads exist at the
    // same time.
    ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(target())).ok());
    {
      std::lock_guard lock(gate->mutex);
      // From here on the old parser returns a normal output, which would become a FILE_CHANGED if
      // its thread could still report.
      gate->release = true;
    }
    gate->changed.notify_all();
    EXPECT_EQ(watcher.get_state().status, lib::WatcherStatus::Running);
    EXPECT_EQ(watcher.stop("bye").status, lib::WatcherStatus::Stopped);
  }  // the manager waits for every thread it started
  // No FILE_CHANGED is in the list, so the late output was dropped. The check comes after the
  // block so that the old thread has really finished.
  EXPECT_EQ(sink.kinds(), (std::vector<std::string>{"STARTED", "STOPPED", "STARTED", "STOPPED"}));
}

TEST_F(SourceWatcherTest, AWatchedFolderThatGoesAwayIsReportedAndWatchedAgainWhenItIsBack) {
  const fs::path folder = dir / "tool";
  const fs::path xml = folder / "today_update.xml";
  fs::create_directories(folder);
  // One play for the file as it is before the start, and one for each of the two cases.
  const auto plays = corvana_test::varied_plays(3);
  write_file(xml, corvana_test::today_update_file({plays[0]}));
  lib::SourceWatcherManager watcher(sink, observed());
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, daken(xml)).ok());
  wait_watching();

  struct Case {
    std::string name;
    std::function<void()> take_away;
    // Wine defers a folder's deletion until its last handle closes, and the watch is one: the
    // folder stays, and Windows' "delete pending" state, which tells it, is not kept there.
    bool seen_under_wine;
  } cases[] = {
      {"deleted", [&] { fs::remove_all(folder); }, false},
      {"renamed", [&] { fs::rename(folder, dir / "tool.old"); }, true},
  };
  // The file lists all plays so far and not just the newest, so the watcher must tell known plays
  // from new ones even though the folder is a new one.
  std::vector<corvana_test::Play> written = {plays[0]};
  std::size_t taken_away = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (corvana_test::running_under_wine() && !cases[i].seen_under_wine) {
      std::printf("note: case \"%s\" needs Windows itself, not Wine\n", cases[i].name.c_str());
      continue;
    }
    ++taken_away;
    // Positions are taken anew in each case, so the events of the case before cannot satisfy the
    // waits.
    const auto before = sink.size();
    cases[i].take_away();
    auto gone = wait_kind(sink, before, "ERROR");
    EXPECT_EQ(text_of(gone.at("detail")), "Watched folder " + folder.string() +
                                              " is gone (deleted, renamed or unmounted); watching resumes when it is back.")
        << cases[i].name;
    EXPECT_EQ(text_of(gone.at("state").at("status")), "ERROR");

    // The tool makes its folder again and writes a play: it is picked up without a restart.
    const auto before_return = sink.size();
    fs::create_directories(folder);
    // Indexed by the cases really run: the first one run writes plays[1] and the next plays[2]. If
    // the deleted case is skipped, the renamed case writes plays[1].
    written.push_back(plays[taken_away]);
    write_file(xml, corvana_test::today_update_file(written));
    auto back = wait_kind(sink, before_return, "STARTED");
    EXPECT_EQ(text_of(back.at("detail")), "Watching source files again: " + folder.string() + " is back.");
    EXPECT_EQ(text_of(back.at("state").at("status")), "RUNNING");
    // Waits for an event with a play in it and not for a certain kind, as an output may be null or
    // hold no plays when the folder has just come back.
    ASSERT_TRUE(sink.wait_until([&](const auto& events) {
      for (std::size_t k = before_return; k < events.size(); ++k) {
        const auto& output = events[k].payload.at("parserOutput");
        if (!output.is_null() && !output.at("observations").as_array().empty()) return true;
      }
      return false;
    }, 30s)) << cases[i].name;
  }
  watcher.stop(lib::kStopFromClientDetail);

  // Each play once, the one made before the start never.
  std::vector<std::string> reported;
  for (const auto& e : sink.events()) {
    const auto& output = e.payload.at("parserOutput");
    if (output.is_null()) continue;
    for (const auto& o : output.at("observations").as_array()) reported.push_back(text_of(o.at("title")));
  }
  // With both cases run this is 2. The play made before the start, or one reported twice after a
  // return, would make it larger.
  EXPECT_EQ(reported.size(), taken_away);
  std::size_t folder_errors = 0;
  // Adds 1 for each matching detail. The total shows that a missing folder is reported once, not
  // again at each attempt to find it.
  for (const auto& e : sink.events()) folder_errors += text_of(e.payload.at("detail")).starts_with("Watched folder ");
  EXPECT_EQ(folder_errors, taken_away);
}

}  // namespace
