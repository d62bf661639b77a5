// Both tools' files rewritten the way the tools do it (truncated in place, then written in 8 KB
// pieces), read by the real watcher, notifier and parsers: every play comes out once, none made
// up from two versions, and a file caught mid-write is no error.

#include "parsers/notebook/notebook_parser.hpp"
#include "watchers/source_watcher.hpp"

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_files.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvana_test::RecordedEvent;
using corvana_test::RecordingSink;
using corvana_test::TempDir;
using corvana_test::text_of;
using corvana_test::write_file;
using namespace std::chrono_literals;

namespace {

// A few lines of diagnostics, kept for the test and waited on.
class Lines {
 public:
  void add(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  bool wait_for_start(std::string_view prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    });
  }
  std::size_t count_start(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Tells when the watcher first waits for notifications, i.e. once its folders are registered.
class AnnouncingNotifier final : public lib::Notifier {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable ready;
    bool waiting = false;
  };
  AnnouncingNotifier(std::unique_ptr<lib::Notifier> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  lib::Expected<bool> watch(const fs::path& folder) override { return inner_->watch(folder); }
  lib::NotifierWait wait(const lib::StopChannel& stop, std::chrono::milliseconds timeout) override {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->waiting = true;
    }
    gate_->ready.notify_all();
    return inner_->wait(stop, timeout);
  }

 private:
  std::unique_ptr<lib::Notifier> inner_;
  std::shared_ptr<Gate> gate_;
};

std::vector<json::value> observations_in(const std::vector<RecordedEvent>& events) {
  std::vector<json::value> found;
  for (const auto& e : events) {
    const auto& output = e.payload.at("parserOutput");
    if (output.is_null()) continue;
    for (const auto& o : output.at("observations").as_array()) found.push_back(o);
  }
  return found;
}

std::size_t unresolved_in(const std::vector<RecordedEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) {
    const auto& output = e.payload.at("parserOutput");
    if (!output.is_null()) n += output.at("unresolvedCases").as_array().size();
  }
  return n;
}

std::vector<std::string> errors_in(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> errors;
  for (const auto& e : events) {
    if (text_of(e.payload.at("kind")) == "ERROR") errors.push_back(json::serialize(e.payload));
  }
  return errors;
}

const std::string kChartMaster = R"({"charts":[
 {"play_style":"SP","difficulty":"ANOTHER","title":"ACT0","title_search_key":"act0"},
 {"play_style":"DP","difficulty":"HYPER","title":"ATHER","title_search_key":"ather"},
 {"play_style":"SP","difficulty":"HYPER","title":"ATHER","title_search_key":"ather"}],
 "aliases":{"actø":"act0"}})";

// A summary of `filler` charts played long ago plus ACT0 SP ANOTHER at `timestamp`.
std::string summary(int filler, const std::string& timestamp) {
  std::string out = R"({"musics": {)";
  for (int i = 0; i < filler; ++i) {
    out += "\"Filler " + std::to_string(i) +
           R"(": {"SP": {"HYPER": {"latest": "20250101-000000", "playcount": 1, "best": {"score": {"value": 100, "timestamp": null, "options": null}}}}, "DP BATTLE": {}}, )";
  }
  return out + R"("ACT0": {"SP": {"ANOTHER": {"latest": ")" + timestamp + R"(", "playcount": 2}}, "DP": {}}}, "last_allimported": "0.20.0"})";
}

std::string recent_with(const std::string& timestamp, int score, int misscount) {
  return R"({"version": "0.21.3.7", "count": 1, "list": [{"timestamp": ")" + timestamp +
         R"(", "difficulty": "ANOTHER", "music": "ACT0", "new": true, "score": )" + std::to_string(score) +
         R"(, "misscount": )" + std::to_string(misscount) + R"(, "updated_score": 0, "clear": true}]})";
}

void rewrite_like_the_tool(const fs::path& path, const std::string& content,
                           const std::function<void(std::size_t)>& at_boundary = [](std::size_t) {}) {
  corvana_test::rewrite_in_pieces(path, content, corvana_test::chunk_ends(content.size()), at_boundary);
}

class ToolWritesTest : public ::testing::Test {
 protected:
  fs::path summary_path() const { return dir / "records" / "summary.json"; }
  fs::path recent_path() const { return dir / "export" / "recent.json"; }
  lib::SourcePathsConfig notebook_paths() const { return {"", recent_path().string(), summary_path().string()}; }

  void SetUp() override {
    fs::create_directories(dir / "records");
    fs::create_directories(dir / "export");
  }

  lib::SourceWatcherOptions announced(lib::SourceWatcherOptions options) {
    options.notifier_factory = [gate = gate]() -> lib::Expected<std::unique_ptr<lib::Notifier>> {
      return std::unique_ptr<lib::Notifier>(std::make_unique<AnnouncingNotifier>(lib::create_platform_notifier().value(), gate));
    };
    return options;
  }
  void wait_watching() {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->ready.wait_for(lock, 30s, [&] { return gate->waiting; }));
  }
  // A notebook parser on the test's catalogue and diagnostics; `adjust` may change its runtime.
  lib::ParserFactory notebook_factory(std::function<void(lib::ParserRuntime&)> adjust = {}) {
    return [this, adjust](lib::SourceType, const lib::SourcePathsConfig& paths, const lib::ParserRuntime& given)
               -> std::unique_ptr<lib::ResultParser> {
      lib::NotebookParserOptions options;
      options.chart_master = std::make_shared<const std::string>(kChartMaster);
      options.runtime = given;
      if (adjust) adjust(options.runtime);
      options.diagnostics = [this](const std::string& l) { lines.add(l); };
      return std::make_unique<lib::NotebookParser>(paths, std::move(options));
    };
  }

  TempDir dir;
  RecordingSink sink;
  Lines lines;
  std::shared_ptr<AnnouncingNotifier::Gate> gate = std::make_shared<AnnouncingNotifier::Gate>();
};

TEST_F(ToolWritesTest, KeystrokeCounterPlaysComeOutOnceEachFromAStartOnAnEmptyFile) {
  const fs::path xml = dir / "today_update.xml";
  const auto plays = corvana_test::varied_plays(71);
  const std::size_t before_start = 20;
  // The tool has just truncated its file when the watcher starts.
  write_file(xml, "");
  lib::SourceWatcherManager watcher(sink, announced({}));
  ASSERT_TRUE(watcher.start(lib::SourceType::DakenCounter, {xml.string(), "", ""}).ok());
  wait_watching();

  std::vector<corvana_test::Play> written(plays.begin(), plays.begin() + before_start);
  rewrite_like_the_tool(xml, corvana_test::today_update_file(written));
  // Its first whole read is the baseline, made of the plays before the start; the next play
  // comes minutes later.
  ASSERT_TRUE(sink.wait_until(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.payload.at("kind") == "FILE_CHANGED"; });
      },
      30s));
  for (std::size_t i = before_start; i < plays.size(); ++i) {
    written.push_back(plays[i]);
    rewrite_like_the_tool(xml, corvana_test::today_update_file(written), [](std::size_t) { std::this_thread::sleep_for(200us); });
  }
  // The last play is written once all before it have come out: every notification of the earlier
  // writes has been handled before the last one's.
  const std::size_t expected = plays.size() - before_start;
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return observations_in(events).size() >= expected; }, 60s))
      << observations_in(sink.events()).size();
  watcher.stop(lib::kStopFromClientDetail);

  std::map<std::string, int> reported, wanted;
  for (const auto& o : observations_in(sink.events())) {
    ++reported[text_of(o.at("playStyle")) + "::" + text_of(o.at("difficulty")) + "::" + text_of(o.at("title")) +
               "::" + text_of(o.at("score")) + "::" + text_of(o.at("misscount"))];
  }
  for (std::size_t i = before_start; i < plays.size(); ++i) ++wanted[corvana_test::observation_key(plays[i])];
  EXPECT_EQ(reported, wanted);
  EXPECT_EQ(errors_in(sink.events()), std::vector<std::string>{});
}

TEST_F(ToolWritesTest, HalfWrittenSummaryIsRetriedAndThePlayReportedOnce) {
  write_file(summary_path(), summary(300, "20260412-100000"));
  write_file(recent_path(), R"({"version": "0.21.3.7", "list": []})");

  // The parser waits for real; it tells when it waits to parse again, i.e. after a failed parse.
  struct Retry {
    std::mutex mutex;
    std::condition_variable seen;
    int reparse_waits = 0;
  };
  auto retry = std::make_shared<Retry>();
  lib::SourceWatcherOptions options;
  options.parser_factory = notebook_factory([retry](lib::ParserRuntime& runtime) {
    runtime.sleep = [retry, inner = runtime.sleep](std::chrono::milliseconds wait) {
      if (wait == lib::kReparseWait) {
        std::lock_guard lock(retry->mutex);
        ++retry->reparse_waits;
        retry->seen.notify_all();
      }
      return inner(wait);
    };
  });
  lib::SourceWatcherManager watcher(sink, announced(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, notebook_paths()).ok());
  wait_watching();

  rewrite_like_the_tool(recent_path(), recent_with("20260412-170133", 1843, 21));
  const std::string full = summary(300, "20260412-170133");
  ASSERT_GT(full.size(), 3u * 8192u);
  // The rest is written only once the parser has read half the file and waits to read it again.
  rewrite_like_the_tool(summary_path(), full, [&](std::size_t written) {
    if (written != 2 * 8192) return;
    std::unique_lock lock(retry->mutex);
    EXPECT_TRUE(retry->seen.wait_for(lock, 30s, [&] { return retry->reparse_waits > 0; }));
  });
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return !observations_in(events).empty(); }, 30s));
  // A later play: everything the rewrite above set off has been handled before it comes out.
  rewrite_like_the_tool(recent_path(), recent_with("20260412-180000", 1, 2));
  rewrite_like_the_tool(summary_path(), summary(300, "20260412-180000"));
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return observations_in(events).size() >= 2; }, 30s));
  watcher.stop(lib::kStopFromClientDetail);

  const auto found = observations_in(sink.events());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(json::serialize(found[0]),
            R"({"timestamp":"20260412-170133","playStyle":"SP","difficulty":"ANOTHER","title":"ACT0","titleSearchKey":"act0","score":1843,"misscount":21})");
  EXPECT_EQ(errors_in(sink.events()), std::vector<std::string>{});
  EXPECT_EQ(lines.count_start("inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0"),
            2u);
  EXPECT_EQ(lines.count_start("inf-notebook: ignored summary update"), 0u);
}

// The notebook writes export/recent.json some time after the summary (0.3 to 1 s): the play
// waits for it and comes out once, with the recent file's numbers, never as a partial case.
TEST_F(ToolWritesTest, RecentFileWrittenAfterTheSummaryCompletesThePlay) {
  write_file(summary_path(), summary(50, "20260412-100000"));
  write_file(recent_path(), R"({"version": "0.21.3.7", "list": []})");
  lib::SourceWatcherOptions options;
  // Time stands still for the parser: the play's bound cannot pass, however slow the machine.
  options.parser_factory = notebook_factory([](lib::ParserRuntime& runtime) {
    runtime.now = [] { return lib::ParserRuntime::Clock::time_point{}; };
  });
  lib::SourceWatcherManager watcher(sink, announced(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, notebook_paths()).ok());
  wait_watching();

  rewrite_like_the_tool(summary_path(), summary(50, "20260412-170133"));
  ASSERT_TRUE(lines.wait_for_start("inf-notebook waiting for export/recent.json: ACT0 / SP / ANOTHER @ 20260412-170133"));
  EXPECT_TRUE(observations_in(sink.events()).empty());
  rewrite_like_the_tool(recent_path(), recent_with("20260412-170133", 1843, 21));
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return !observations_in(events).empty(); }, 30s));
  // A later play: everything the writes above set off has been handled before it comes out.
  rewrite_like_the_tool(recent_path(), recent_with("20260412-180000", 1, 2));
  rewrite_like_the_tool(summary_path(), summary(50, "20260412-180000"));
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return observations_in(events).size() >= 2; }, 30s));
  watcher.stop(lib::kStopFromClientDetail);

  const auto events = sink.events();
  const auto found = observations_in(events);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at("score"), 1843);
  EXPECT_EQ(found[0].at("misscount"), 21);
  EXPECT_EQ(unresolved_in(events), 0u);
  EXPECT_EQ(errors_in(events), std::vector<std::string>{});
}

// The watcher starts while the notebook tool is between its truncate and its write: the summary
// is empty, export/recent.json holds three plays made before the start. The summary comes
// seconds later with nothing new played: its plays are the baseline, not new ones.
TEST_F(ToolWritesTest, SummaryStillEmptyLongAfterTheStartIsTheBaselineOnceWritten) {
  write_file(summary_path(), "");
  write_file(recent_path(), R"({"version": "0.21.3.7", "list": [)"
                            R"({"timestamp": "20260412-100000", "difficulty": "ANOTHER", "music": "ACT0", "score": 1500, "misscount": 3},)"
                            R"({"timestamp": "20260412-101000", "difficulty": "HYPER", "music": "ATHER", "score": 1200, "misscount": 7},)"
                            R"({"timestamp": "20260412-102000", "difficulty": "HYPER", "music": "ATHER", "score": 1300, "misscount": 5}]})");
  const std::string before_start = R"({"musics": {)"
                                   R"("ACT0": {"SP": {"ANOTHER": {"latest": "20260412-100000"}}},)"
                                   R"("ATHER": {"DP": {"HYPER": {"latest": "20260412-101000"}}, "SP": {"HYPER": {"latest": "20260412-102000"}}}}})";

  // The parser's clock is moved on by the test; it counts the readings after the move, one per
  // idle turn of the watcher.
  struct Clock {
    std::mutex mutex;
    std::condition_variable read;
    lib::ParserRuntime::Clock::duration ahead{};
    int readings_since_move = 0;
  };
  auto clock = std::make_shared<Clock>();
  lib::SourceWatcherOptions options;
  options.notification_wait = 20ms;
  options.parser_factory = notebook_factory([clock](lib::ParserRuntime& runtime) {
    runtime.now = [clock] {
      std::lock_guard lock(clock->mutex);
      ++clock->readings_since_move;
      clock->read.notify_all();
      return lib::ParserRuntime::Clock::now() + clock->ahead;
    };
  });
  auto move_on = [&](lib::ParserRuntime::Clock::duration by) {
    std::unique_lock lock(clock->mutex);
    clock->ahead += by;
    clock->readings_since_move = 0;
    // Two readings: the idle turn that saw the moved clock has ended.
    EXPECT_TRUE(clock->read.wait_for(lock, 30s, [&] { return clock->readings_since_move >= 2; }));
  };
  lib::SourceWatcherManager watcher(sink, announced(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, notebook_paths()).ok());
  wait_watching();

  move_on(2 * lib::kBaselineBound);
  move_on(2 * lib::kBaselineBound);
  rewrite_like_the_tool(summary_path(), before_start);
  ASSERT_TRUE(sink.wait_until(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.payload.at("kind") == "FILE_CHANGED"; });
      },
      30s));
  // A play after the start comes out, and alone.
  rewrite_like_the_tool(recent_path(), recent_with("20260412-180000", 1843, 21));
  rewrite_like_the_tool(summary_path(), R"({"musics": {)"
                                        R"("ACT0": {"SP": {"ANOTHER": {"latest": "20260412-180000"}}},)"
                                        R"("ATHER": {"DP": {"HYPER": {"latest": "20260412-101000"}}, "SP": {"HYPER": {"latest": "20260412-102000"}}}}})");
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return !observations_in(events).empty(); }, 30s));
  watcher.stop(lib::kStopFromClientDetail);

  const auto events = sink.events();
  const auto found = observations_in(events);
  ASSERT_EQ(found.size(), 1u) << json::serialize(json::value_from(found));
  EXPECT_EQ(found[0].at("score"), 1843);
  EXPECT_EQ(unresolved_in(events), 0u);
  EXPECT_EQ(errors_in(events), std::vector<std::string>{});
}

// What the parser sees of a stop: whether the wait it was in ended because of it.
struct StopProbe {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  std::optional<bool> cut_short;

  void enter() {
    std::lock_guard lock(mutex);
    inside = true;
    changed.notify_all();
  }
  void leave(bool cut) {
    std::lock_guard lock(mutex);
    cut_short = cut;
  }
  bool wait_inside() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return inside; });
  }
};

// Stop returns because the parser's wait ended on the stop: with an unbounded grace, stop returns
// only once the thread has ended, and the wait the parser was in has no end of its own.
TEST_F(ToolWritesTest, StopEndsAWaitOfTheParserAtOnce) {
  write_file(summary_path(), summary(5, "20260412-100000"));
  auto probe = std::make_shared<StopProbe>();
  lib::SourceWatcherOptions options;
  options.stop_grace = 24h;
  options.parser_factory = notebook_factory([probe](lib::ParserRuntime& runtime) {
    runtime.sleep = [probe, inner = runtime.sleep](std::chrono::milliseconds) {
      probe->enter();
      const bool slept = inner(24h);
      probe->leave(!slept);
      return slept;
    };
  });
  lib::SourceWatcherManager watcher(sink, announced(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, notebook_paths()).ok());
  wait_watching();
  write_file(summary_path(), summary(5, "20260412-170133"));
  ASSERT_TRUE(probe->wait_inside());
  EXPECT_EQ(watcher.stop(lib::kStopFromClientDetail).status, lib::WatcherStatus::Stopped);
  {
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->cut_short, true);
  }
  EXPECT_EQ(sink.kinds(), (std::vector<std::string>{"STARTED", "STOPPED"}));
}

// The same for the longest step of all, the first summary after the tool's import: thousands of
// charts, each looked up. The parse asks for a stop between charts and gives up.
TEST_F(ToolWritesTest, StopEndsALongParseBetweenCharts) {
  write_file(recent_path(), R"({"version": "0.21.3.7", "list": []})");
  auto probe = std::make_shared<StopProbe>();
  lib::SourceWatcherOptions options;
  options.stop_grace = 24h;
  options.parser_factory = notebook_factory([probe](lib::ParserRuntime& runtime) {
    runtime.stop_requested = [probe, inner_sleep = runtime.sleep, inner = runtime.stop_requested] {
      probe->enter();
      while (!inner()) inner_sleep(24h);  // holds the parse here until the stop arrives
      probe->leave(true);
      return true;
    };
  });
  lib::SourceWatcherManager watcher(sink, announced(options));
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, notebook_paths()).ok());
  wait_watching();
  write_file(summary_path(), summary(2000, "20260412-170133"));  // no summary before: every chart is new
  ASSERT_TRUE(probe->wait_inside());
  EXPECT_EQ(watcher.stop(lib::kStopFromClientDetail).status, lib::WatcherStatus::Stopped);
  EXPECT_EQ(lines.count_start("inf-notebook summary diff processed"), 0u);
  EXPECT_EQ(sink.kinds(), (std::vector<std::string>{"STARTED", "STOPPED"}));
}

}  // namespace
