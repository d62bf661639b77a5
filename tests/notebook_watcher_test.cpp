// The notebook parser behind the real watcher and file notifier, with files rewritten the way the
// notebook tool does it: truncated in place, then written in 8 KB chunks.

#include "parsers/notebook/notebook_parser.hpp"
#include "watchers/source_watcher.hpp"

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <thread>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvana_test::RecordingSink;
using corvana_test::TempDir;
using corvana_test::text_of;
using corvana_test::write_file;
using namespace std::chrono_literals;

namespace {

const std::string kChartMaster = R"({"charts":[
 {"play_style":"SP","difficulty":"ANOTHER","title":"ACT0","title_search_key":"act0"},
 {"play_style":"DP","difficulty":"HYPER","title":"ATHER","title_search_key":"ather"}],
 "aliases":{"actø":"act0"}})";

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

// A summary of `filler` charts played long ago plus ACT0 SP ANOTHER at `timestamp`.
std::string summary(int filler, const std::string& timestamp) {
  std::string out = R"({"musics": {)";
  for (int i = 0; i < filler; ++i) {
    out += "\"Filler " + std::to_string(i) +
           R"(": {"SP": {"HYPER": {"latest": "20250101-000000", "playcount": 1, "best": {"score": {"value": 100, "timestamp": null, "options": null}}}}, "DP BATTLE": {}}, )";
  }
  return out + R"("ACT0": {"SP": {"ANOTHER": {"latest": ")" + timestamp + R"(", "playcount": 2}}, "DP": {}}}, "last_allimported": "0.20.0"})";
}

// Truncates the file in place, writes the first `first_bytes` in 8 KB chunks, calls `between`,
// then writes the rest in 8 KB chunks: a reader meanwhile sees a half-written file.
void rewrite_in_place(const fs::path& path, const std::string& content, std::size_t first_bytes,
                      const std::function<void()>& between = [] {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  auto write_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to;) {
      const std::size_t n = std::min<std::size_t>(8192, to - at);
      ASSERT_EQ(::write(fd, content.data() + at, n), static_cast<ssize_t>(n));
      at += n;
    }
  };
  write_range(0, first_bytes);
  between();
  write_range(first_bytes, content.size());
  ::close(fd);
}

TEST(NotebookThroughTheWatcher, HalfWrittenSummaryIsRetriedAndThePlayReportedOnce) {
  TempDir dir;
  fs::create_directories(dir / "records");
  fs::create_directories(dir / "export");
  const fs::path summary_path = dir / "records" / "summary.json";
  const fs::path recent_path = dir / "export" / "recent.json";
  write_file(summary_path, summary(300, "20260412-100000"));
  write_file(recent_path, R"({"version": "0.21.3.7", "list": []})");

  RecordingSink sink;
  auto gate = std::make_shared<AnnouncingNotifier::Gate>();
  // The parser waits for real; it tells when it waits to parse again, i.e. after a failed parse.
  struct Retry {
    std::mutex mutex;
    std::condition_variable seen;
    int reparse_waits = 0;
  };
  auto retry = std::make_shared<Retry>();
  lib::SourceWatcherOptions options;
  options.parser_factory = [retry](lib::SourceType, const lib::SourcePathsConfig& paths) -> std::unique_ptr<lib::ResultParser> {
    lib::NotebookParserOptions parser_options;
    parser_options.chart_master = std::make_shared<const std::string>(kChartMaster);
    parser_options.sleep = [retry](std::chrono::milliseconds wait) {
      if (wait == lib::kReparseWait) {
        std::lock_guard lock(retry->mutex);
        ++retry->reparse_waits;
        retry->seen.notify_all();
      }
      lib::sleep_for_real(wait);
    };
    return std::make_unique<lib::NotebookParser>(paths, std::move(parser_options));
  };
  options.notifier_factory = [gate]() -> lib::Expected<std::unique_ptr<lib::Notifier>> {
    return std::unique_ptr<lib::Notifier>(std::make_unique<AnnouncingNotifier>(lib::create_platform_notifier().value(), gate));
  };
  lib::SourceWatcherManager watcher(sink, options);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(watcher.start(lib::SourceType::Notebook, {"", recent_path.string(), summary_path.string()}).ok());
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->ready.wait_for(lock, 5s, [&] { return gate->waiting; }));
  }

  rewrite_in_place(recent_path,
                   R"({"version": "0.21.3.7", "count": 1, "list": [{"timestamp": "20260412-170133", "difficulty": "ANOTHER", )"
                   R"("music": "ACT0", "new": true, "score": 1843, "misscount": 21, "updated_score": 0, "clear": true}]})",
                   0);
  const std::string full = summary(300, "20260412-170133");
  ASSERT_GT(full.size(), 3u * 8192u);
  // The rest is written only once the parser has read half the file and waits to read it again.
  rewrite_in_place(summary_path, full, 2 * 8192, [&] {
    std::unique_lock lock(retry->mutex);
    EXPECT_TRUE(retry->seen.wait_for(lock, 5s, [&] { return retry->reparse_waits > 0; }));
  });

  auto observations_so_far = [](const std::vector<corvana_test::RecordedEvent>& events) {
    std::vector<json::value> found;
    for (const auto& e : events) {
      const auto& output = e.payload.at("parserOutput");
      if (output.is_null()) continue;
      for (const auto& o : output.at("observations").as_array()) found.push_back(o);
    }
    return found;
  };
  ASSERT_TRUE(sink.wait_until([&](const auto& events) { return !observations_so_far(events).empty(); }, 5s));
  // Every notification of the rewrite has been handled once nothing arrives for a while.
  std::size_t seen = 0;
  do {
    seen = sink.size();
    std::this_thread::sleep_for(600ms);
  } while (sink.size() != seen);
  watcher.stop(lib::kStopFromClientDetail);
  const std::string err = testing::internal::GetCapturedStderr();

  const auto events = sink.events();
  const auto found = observations_so_far(events);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(json::serialize(found[0]),
            R"({"timestamp":"20260412-170133","playStyle":"SP","difficulty":"ANOTHER","title":"ACT0","titleSearchKey":"act0","score":1843,"misscount":21})");
  for (const auto& e : events) EXPECT_NE(text_of(e.payload.at("kind")), "ERROR") << json::serialize(e.payload);
  EXPECT_NE(err.find("inf-notebook summary diff processed: resolved_full=1, resolved_partial=0, unresolved_alias=0, ambiguous_recent=0\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("inf-notebook: ignored summary update"), std::string::npos) << err;
}

}  // namespace
