// Plays written the tools' way through the real watcher, notifier and parsers, counted at the
// event sink: duplicates, misses, plays made up from two versions, ERROR events (all must be 0),
// parse cost per play against the floor of reading the tool's file once, and the worst stop
// latency while the watcher is busy.
//
//   build/capture_replay_bench [--benchmark_filter=...]
//   CORVANA_REPLAY_PLAYS=2000 CORVANA_REPLAY_NOTEBOOK_PLAYS=40 CORVANA_REPLAY_PAUSE_US=200
//
// The keystroke counter's plays come from ../shared/data/plays-sample.json next to the source
// tree when present (or CORVANA_PLAYS_SAMPLE), else from a generator over the built-in catalogue.

#include "parsers/catalog/chart_master.hpp"
#include "parsers/daken/daken_item.hpp"
#include "parsers/file_text.hpp"
#include "watchers/source_watcher.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The fallback applies only when the variable is unset. A set value goes through atoi, so text
// without a leading number gives 0.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// steady_clock keeps the difference free of wall-clock changes, and the fractional result keeps
// reads shorter than a millisecond measurable.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// mkdtemp replaces the X characters in place, so the string's own buffer ends up holding the real
// path. The caller owns the folder and deletes it with remove_all at the end of its iteration.
fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "corvana-replay-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Truncates, then writes in 8 KB pieces with a pause after each: the tools' buffered rewrite.
void rewrite_like_the_tool(const fs::path& path, const std::string& content, std::chrono::microseconds pause) {
  // O_TRUNC empties the existing file instead of replacing it, so a reader can meet an empty or
  // half-written version under the final name at any moment until the last piece is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < content.size();) {
    // The last piece is whatever is left: 20,000 bytes go out as 8192, 8192 and 3616. Empty
    // content skips the loop and leaves an empty file.
    const std::size_t n = std::min<std::size_t>(8192, content.size() - at);
    // A short write counts as a failure too, because a file cut off by the benchmark itself would
    // make the counts meaningless.
    if (::write(fd, content.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
    at += n;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  ::close(fd);
}

// Returns the text with its surrounding quotes. The input must be well-formed UTF-8, as
// continuation bytes are read by the length the first byte announces, and it must hold no control
// characters, since only the quote and the backslash are escaped below 0x80.
std::string json_text(std::string_view s) {
  // ASCII only, as the notebook writes it.
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    auto unit = [&](unsigned u) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", u & 0xFFFFu);
      out += buf;
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + static_cast<unsigned>(cp >> 10));
      unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  return out + "\"";
}

// Works character by character in one pass, so the ampersand of an entity just written is not
// escaped again. Bytes of multi-byte characters pass through unchanged, which fits the utf-8
// declaration at the head of the XML.
std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Chart {
  std::string title, style, difficulty;
};

// Every chart of the built-in catalogue.
std::vector<Chart> catalogue_charts() {
  // Parsed once, on the first call; every caller then gets its own copy of the list. The strings
  // are copied out of the rows because the parser that owns the document dies with the lambda.
  static const std::vector<Chart> charts = [] {
    std::vector<Chart> out;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const std::string_view bytes = lib::embedded_chart_master();
    if (parser.parse(bytes.data(), bytes.size()).get(root)) std::abort();
    simdjson::dom::array rows;
    if (root["charts"].get_array().get(rows)) std::abort();
    for (simdjson::dom::element row : rows) {
      out.push_back({std::string(row["title"].get_string().value()), std::string(row["play_style"].get_string().value()),
                     std::string(row["difficulty"].get_string().value())});
    }
    return out;
  }();
  return charts;
}

struct Play {
  std::string title, style, difficulty;
  std::uint32_t score = 0, misscount = 0;
  // Must match, field for field, the key CountingSink::emit builds from a reported observation:
  // style, difficulty, title, score, misscount. The title is normalized here because the
  // comparison is against the title as the parser reports it, not as the file spells it.
  std::string key() const {
    return style + "::" + difficulty + "::" + lib::daken::normalize_title(title) + "::" + std::to_string(score) + "::" +
           std::to_string(misscount);
  }
};

// Takes plays from the sample file first and fills up to count from the generator, so a short
// sample still gives the full number. In that case origin still names the sample. A sample path
// that does not exist leads to generated plays, while a sample that cannot be parsed aborts.
std::vector<Play> daken_plays(int count, std::string& origin) {
  const fs::path sample = std::getenv("CORVANA_PLAYS_SAMPLE")
                              ? fs::path(std::getenv("CORVANA_PLAYS_SAMPLE"))
                              : fs::path(CORVANA_SOURCE_DIR) / ".." / "shared" / "data" / "plays-sample.json";
  std::vector<Play> plays;
  if (fs::exists(sample)) {
    origin = "plays-sample.json";
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.load(sample.string()).get(root)) std::abort();
    for (simdjson::dom::element p : root.get_array()) {
      if (static_cast<int>(plays.size()) == count) break;
      plays.push_back({std::string(p["title"].get_string().value()), std::string(p["play_style"].get_string().value()),
                       std::string(p["difficulty"].get_string().value()),
                       static_cast<std::uint32_t>(p["score"].get_int64().value()),
                       static_cast<std::uint32_t>(p["misscount"].get_int64().value())});
    }
  } else {
    origin = "generated from the built-in catalogue";
  }
  const auto& charts = catalogue_charts();
  // The fixed seed makes every run generate the same plays. Scores fall in 500 to 3499 and miss
  // counts in 0 to 149. The same play may be drawn twice, which is why the expected side counts
  // keys instead of keeping a set.
  std::mt19937 random(7);
  while (static_cast<int>(plays.size()) < count) {
    const Chart& c = charts[random() % charts.size()];
    plays.push_back({c.title, c.style, c.difficulty, static_cast<std::uint32_t>(500 + random() % 3000),
                     static_cast<std::uint32_t>(random() % 150)});
  }
  return plays;
}

// One entry of the keystroke counter's list. Only title, difficulty, miss count and current score
// vary; the rest is fixed filler. Style and the first letter of the difficulty are joined into one
// field, so style SP with a difficulty starting with A becomes SPA.
std::string today_update_item(const Play& p) {
  return "<item>\r\n    <lv>11</lv>\r\n    <title>" + xml_text(p.title) + "</title>\r\n    <difficulty>" + p.style +
         p.difficulty.substr(0, 1) +
         "</difficulty>\r\n    <dp_unofficial_lv></dp_unofficial_lv>\r\n    <sp_12hard></sp_12hard>\r\n    <sp_12clear></sp_12clear>\r\n"
         "    <lamp>CLEAR</lamp>\r\n    <score>+12</score>\r\n    <opt>RANDOM / OFF</opt>\r\n    <bp>" +
         std::to_string(p.misscount) + "</bp>\r\n    <bpi>?" "?</bpi>\r\n    <notes>1800</notes>\r\n    <score_cur>" +
         std::to_string(p.score) +
         "</score_cur>\r\n    <score_pre>0</score_pre>\r\n    <lamp_pre>NO PLAY</lamp_pre>\r\n    <bp_pre>None</bp_pre>\r\n"
         "    <rank_pre>F</rank_pre>\r\n    <rank>A</rank>\r\n    <rankdiff>A+12</rankdiff>\r\n    <scorerate>70.12</scorerate>\r\n</item>\r\n";
}

// What reaches the page: observations by key, unresolved cases, errors, and when the last event came.
class CountingSink final : public lib::EventSink {
 public:
  void emit(std::string_view, const json::value& payload) override {
    // The lock covers the whole update, so wait() sees the counters and last_ change together.
    std::lock_guard lock(mutex_);
    // Set before the early return below, so an event without parser output still restarts the
    // quiet period in wait().
    last_ = Clock::now();
    const std::string_view kind = payload.at("kind").as_string();
    // The detail text is kept so that the benchmark can print each error after the run as well as
    // count it.
    if (kind == "ERROR") errors.push_back(std::string(payload.at("detail").as_string()));
    const auto& output = payload.at("parserOutput");
    if (output.is_null()) return;
    for (const auto& o : output.at("observations").as_array()) {
      ++observations;
      // A play reported twice raises its count to 2 instead of vanishing, which is what lets
      // compare() see duplicates.
      ++by_key[std::string(o.at("playStyle").as_string()) + "::" + std::string(o.at("difficulty").as_string()) +
               "::" + std::string(o.at("title").as_string()) + "::" + std::to_string(o.at("score").to_number<std::uint64_t>()) +
               "::" + std::to_string(o.at("misscount").to_number<std::uint64_t>())];
    }
    for (const auto& u : output.at("unresolvedCases").as_array()) {
      ++unresolved;
      // A resolved_partial case counts in both unresolved and partial.
      if (u.at("kind") == "resolved_partial") ++partial;
    }
    changed_.notify_all();
  }
  // Waits until `count` observations came and then nothing for `quiet`, or `limit` passed.
  void wait(std::size_t count, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    // One deadline covers both phases. If a play is missed the count is never reached, the first
    // phase uses up the whole limit, and the quiet phase is skipped.
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return observations >= count; });
    // Reaching the count is not the end: a duplicate or made-up play could still follow, so this
    // goes on until nothing has come for the quiet time. A late event moves last_ and starts that
    // time again.
    while (Clock::now() < deadline && Clock::now() - last_ < quiet) {
      // The lock is released during the sleep, otherwise emit() would block and no late event
      // could be recorded. With a quiet time of 1 s the check runs every 250 ms.
      lock.unlock();
      std::this_thread::sleep_for(quiet / 4);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point last_ = Clock::now();
  // The benchmarks read these fields directly, without the lock, and do so only after stopping the
  // watcher.
  std::size_t observations = 0, unresolved = 0, partial = 0;
  std::map<std::string, int> by_key;
  std::vector<std::string> errors;
};

// The real parsers, with the time spent in them summed.
struct ParseTime {
  // Two instances are used per replay: one sums the time inside parser calls, the other the sleeps
  // made through the parser runtime. Parse cost is the first minus the second.
  std::atomic<std::int64_t> nanos{0};
  std::atomic<std::int64_t> calls{0};
};
// Wraps the real parser and forwards both entry points unchanged, so the watcher behaves as usual
// while each call is timed.
class TimedParser final : public lib::ResultParser {
 public:
  TimedParser(std::unique_ptr<lib::ResultParser> inner, std::shared_ptr<ParseTime> time)
      : inner_(std::move(inner)), time_(std::move(time)) {}
  lib::ParseOutcome parse_change(const fs::path& changed) override {
    return timed([&] { return inner_->parse_change(changed); });
  }
  // Idle calls are timed and counted as well, so parser_calls_per_play includes them and can
  // exceed the number of file changes handled.
  lib::ParseOutcome on_idle() override { return timed([&] { return inner_->on_idle(); }); }

 private:
  template <class F>
  lib::ParseOutcome timed(F f) {
    const auto t0 = Clock::now();
    auto out = f();
    time_->nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    ++time_->calls;
    return out;
  }
  std::unique_ptr<lib::ResultParser> inner_;
  std::shared_ptr<ParseTime> time_;
};

// Parser waits (the notebook's settling waits) are not parse cost: the runtime's sleeps are
// subtracted by timing them too.
lib::SourceWatcherOptions timed_options(const std::shared_ptr<ParseTime>& time, const std::shared_ptr<ParseTime>& waits) {
  lib::SourceWatcherOptions options;
  // The watcher calls this factory to obtain its parser. The lambda holds the shared pointers by
  // value, so both sums stay alive as long as the options or a parser refer to them.
  options.parser_factory = [time, waits](lib::SourceType source, const lib::SourcePathsConfig& paths,
                                         const lib::ParserRuntime& given) -> std::unique_ptr<lib::ResultParser> {
    lib::ParserRuntime runtime = given;
    // Only sleep is replaced; the rest of the runtime stays as given, and the original's result is
    // passed on so the parser sees the same outcome. A call of 510 ms that slept 500 ms adds 510
    // to time and 500 to waits, leaving 10 ms of parse cost.
    runtime.sleep = [waits, inner = given.sleep](std::chrono::milliseconds d) {
      const auto t0 = Clock::now();
      const bool slept = inner(d);
      waits->nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      ++waits->calls;
      return slept;
    };
    return std::make_unique<TimedParser>(lib::create_result_parser(source, paths, runtime), time);
  };
  return options;
}

struct Tally {
  int duplicates = 0, misses = 0, made_up = 0;
};
// Compares counts per key in both directions. With A once and B twice expected, and A twice and C
// once reported, the result is 1 duplicate, 2 misses and 1 made up. A play reported with a wrong
// score therefore shows up twice: as made up and as a miss.
Tally compare(const std::map<std::string, int>& reported, const std::map<std::string, int>& expected) {
  Tally t;
  for (const auto& [key, n] : reported) {
    auto it = expected.find(key);
    if (it == expected.end()) {
      t.made_up += n;
    } else if (n > it->second) {
      t.duplicates += n - it->second;
    }
  }
  // This second pass is needed because a key that was never reported does not appear in the first
  // loop at all.
  for (const auto& [key, n] : expected) {
    auto it = reported.find(key);
    const int got = it == reported.end() ? 0 : it->second;
    if (got < n) t.misses += n - got;
  }
  return t;
}

// Replays all plays against one running watcher, rewriting the whole list for each, then compares
// what the sink got with what was written. The counters hold the outcome; the benchmark's own time
// also includes the pauses and the final wait.
void BM_KeystrokeCounterReplay(benchmark::State& state) {
  const int count = env_int("CORVANA_REPLAY_PLAYS", 2000);
  const std::chrono::microseconds pause(env_int("CORVANA_REPLAY_PAUSE_US", 200));
  std::string origin;
  const auto plays = daken_plays(count, origin);
  for (auto _ : state) {
    const fs::path folder = make_folder();
    const fs::path xml = folder / "today_update.xml";
    // The file must exist with an empty list before the watcher starts, so that every play arrives
    // as a change.
    rewrite_like_the_tool(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n</Results>\r\n", 0us);
    // Declared before the watcher, which holds a reference to it, so that it is destroyed after
    // the watcher.
    CountingSink sink;
    auto time = std::make_shared<ParseTime>(), waits = std::make_shared<ParseTime>();
    lib::SourceWatcherManager watcher(sink, timed_options(time, waits));
    if (!watcher.start(lib::SourceType::DakenCounter, {xml.string(), "", ""}).ok()) std::abort();
    // Gives the watcher time to take in the empty list before the first play is written.
    std::this_thread::sleep_for(300ms);

    std::string items;  // newest first
    std::map<std::string, int> expected;
    const auto t0 = Clock::now();
    std::string last_content;
    for (const Play& p : plays) {
      // Each version holds the new play on top of all earlier ones, so the parser has to tell the
      // one new item from those already reported, in a file that grows with every play.
      items.insert(0, today_update_item(p));
      last_content = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n" + items + "</Results>\r\n";
      rewrite_like_the_tool(xml, last_content, pause);
      ++expected[p.key()];
    }
    const double write_s = ms_since(t0) / 1e3;
    // Waits until the expected number has arrived and then one second of silence, or 120 s in all.
    sink.wait(plays.size(), 1s, 120s);
    // Stopped before anything is read from the sink or the time sums, so the figures below are
    // final.
    watcher.stop(lib::kStopFromClientDetail);

    const Tally tally = compare(sink.by_key, expected);
    // The floor: reading the final file once, as every play needs at least that.
    const auto f0 = Clock::now();
    constexpr int kFloorReads = 20;
    // DoNotOptimize keeps the compiler from dropping reads whose result is unused. The average of
    // 20 reads evens out single slow ones.
    for (int i = 0; i < kFloorReads; ++i) benchmark::DoNotOptimize(lib::read_file_snapshot(xml));
    const double floor_ms = ms_since(f0) / kFloorReads;
    const double parse_ms = static_cast<double>(time->nanos - waits->nanos) / 1e6;
    state.counters["plays"] = static_cast<double>(plays.size());
    state.counters["duplicates"] = tally.duplicates;
    state.counters["misses"] = tally.misses;
    state.counters["made_up"] = tally.made_up;
    state.counters["errors"] = static_cast<double>(sink.errors.size());
    state.counters["write_s"] = write_s;
    state.counters["final_file_kb"] = static_cast<double>(last_content.size()) / 1024.0;
    state.counters["parse_ms_per_play"] = parse_ms / static_cast<double>(plays.size());
    state.counters["parser_calls_per_play"] = static_cast<double>(time->calls) / static_cast<double>(plays.size());
    state.counters["floor_read_ms"] = floor_ms;
    // How many plain reads one play costs: 0.6 ms of parsing per play against a floor of 0.2 ms
    // gives 3. The floor is taken on the final, largest file, while the parse cost averages over
    // all the smaller versions before it.
    state.counters["ratio"] = parse_ms / static_cast<double>(plays.size()) / floor_ms;
    state.SetLabel(origin);
    for (const auto& e : sink.errors) std::printf("ERROR event: %s\n", e.c_str());
    fs::remove_all(folder);
  }
}
// One iteration is a whole replay, and the counters are assigned rather than summed. Real time is
// used because much of the run is spent sleeping, which CPU time would not show.
BENCHMARK(BM_KeystrokeCounterReplay)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The notebook's summary.json in its shape over the whole catalogue (about 1.2 MB), with one
// latest record per chart.
struct NotebookFiles {
  // charts and latest run in parallel by index, so latest must have one entry per chart before
  // summary() is called. Entries go into the output as they are and must already be valid JSON: a
  // quoted timestamp or a whole record object.
  std::vector<Chart> charts;
  std::vector<std::string> latest;  // per chart: the JSON of its `latest`
  std::string summary() const {
    // Charts are grouped by title and then style because each title may appear only once as a key
    // in the output. The map also fixes the order of titles, so two summaries differ only where
    // latest differs.
    std::map<std::string, std::map<std::string, std::vector<std::size_t>>> tree;
    for (std::size_t i = 0; i < charts.size(); ++i) tree[charts[i].title][charts[i].style].push_back(i);
    std::string out = "{\"musics\": {";
    bool first_title = true;
    for (const auto& [title, styles] : tree) {
      out += (first_title ? "" : ", ") + json_text(title) + ": {";
      first_title = false;
      bool first_style = true;
      // Both styles are written for each title, with an empty object where it has no charts in
      // that style. A chart of another style would be left out.
      for (const char* style : {"SP", "DP"}) {
        out += std::string(first_style ? "" : ", ") + "\"" + style + "\": {";
        first_style = false;
        auto it = styles.find(style);
        if (it != styles.end()) {
          bool first = true;
          for (std::size_t i : it->second) {
            out += std::string(first ? "" : ", ") + "\"" + charts[i].difficulty + "\": {\"latest\": " + latest[i] +
                   ", \"playcount\": 3, \"best\": {\"score\": {\"value\": 1500, \"timestamp\": \"20250101-000000\", \"options\": null}}}";
            first = false;
          }
        }
        out += "}";
      }
      out += ", \"DP BATTLE\": {}}";
    }
    return out + "}, \"last_allimported\": \"0.20.0\"}";
  }
};

// Turns n, in seconds, into a time counted from midnight of day 10 of a fixed month: 3600 gives
// 01:00:00 on day 10, and 90000 gives 01:00:00 on day 11. The month never carries over, so n must
// stay below 21 days (1,814,400).
std::string timestamp(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "202604%02d-%02d%02d%02d", 10 + n / 86400, n / 3600 % 24, n / 60 % 60, n % 60);
  return buf;
}

// Replays plays through two files: the summary changes first, and the recent list follows with the
// same timestamp, score and miss count. Between the two writes the watcher knows only the
// summary's side of a play.
void BM_NotebookReplay(benchmark::State& state) {
  const int count = env_int("CORVANA_REPLAY_NOTEBOOK_PLAYS", 40);
  const std::chrono::microseconds pause(env_int("CORVANA_REPLAY_PAUSE_US", 200));
  for (auto _ : state) {
    const fs::path folder = make_folder();
    fs::create_directories(folder / "records");
    fs::create_directories(folder / "export");
    const fs::path summary = folder / "records" / "summary.json", recent = folder / "export" / "recent.json";
    NotebookFiles files;
    files.charts = catalogue_charts();
    // Every chart starts with an old record in the plain timestamp form; a play later replaces its
    // chart's entry with an object.
    files.latest.assign(files.charts.size(), "\"20250101-000000\"");
    rewrite_like_the_tool(summary, files.summary(), 0us);
    std::string list;
    // Captures list by reference, so each call gives the file with all plays up to that moment.
    auto recent_text = [&] { return "{\"version\": \"0.21.3.7\", \"count\": 1, \"list\": [" + list + "]}"; };
    rewrite_like_the_tool(recent, recent_text(), 0us);

    CountingSink sink;
    auto time = std::make_shared<ParseTime>(), waits = std::make_shared<ParseTime>();
    lib::SourceWatcherManager watcher(sink, timed_options(time, waits));
    if (!watcher.start(lib::SourceType::Notebook, {"", recent.string(), summary.string()}).ok()) std::abort();
    std::this_thread::sleep_for(500ms);

    std::mt19937 random(11);
    std::map<std::string, int> expected;
    std::size_t summary_bytes = 0;
    for (int n = 0; n < count; ++n) {
      const std::size_t i = random() % files.charts.size();
      // Plays lie 200 s apart, starting at 01:00:00 and then 01:03:20, so no two share a timestamp
      // even when the same chart is drawn again.
      const std::string ts = timestamp(3600 + n * 200);
      const std::uint32_t score = 500 + random() % 3000, misscount = random() % 150;
      files.latest[i] = "{\"timestamp\": \"" + ts + "\", \"score\": " + std::to_string(score) + ", \"misscount\": " +
                        std::to_string(misscount) + "}";
      const std::string text = files.summary();
      summary_bytes = text.size();
      rewrite_like_the_tool(summary, text, pause);
      // The notebook writes export/recent.json 0.3 to 1 s after the summary.
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
      const Chart& c = files.charts[i];
      list += std::string(list.empty() ? "" : ", ") + "{\"timestamp\": \"" + ts + "\", \"difficulty\": \"" + c.difficulty +
              "\", \"music\": " + json_text(c.title) + ", \"new\": false, \"score\": " + std::to_string(score) +
              ", \"misscount\": " + std::to_string(misscount) + ", \"updated_score\": 0, \"updated_misscount\": 0, \"clear\": true}";
      rewrite_like_the_tool(recent, recent_text(), pause);
      // Built from the catalogue title as it stands, unlike Play::key(), which normalizes it. The
      // parts and their order must still match CountingSink::emit.
      ++expected[c.style + "::" + c.difficulty + "::" + c.title + "::" + std::to_string(score) + "::" + std::to_string(misscount)];
    }
    // The quiet time of 2 s is longer than the largest gap between the two files, which is 999 ms
    // plus the writing.
    sink.wait(static_cast<std::size_t>(count), 2s, 120s);
    watcher.stop(lib::kStopFromClientDetail);

    const Tally tally = compare(sink.by_key, expected);
    const auto f0 = Clock::now();
    constexpr int kFloorReads = 20;
    for (int k = 0; k < kFloorReads; ++k) benchmark::DoNotOptimize(lib::read_file_snapshot(summary));
    const double floor_ms = ms_since(f0) / kFloorReads;
    const double parse_ms = static_cast<double>(time->nanos - waits->nanos) / 1e6;
    state.counters["plays"] = count;
    state.counters["duplicates"] = tally.duplicates;
    state.counters["misses"] = tally.misses;
    state.counters["made_up"] = tally.made_up;
    state.counters["resolved_partial"] = static_cast<double>(sink.partial);
    state.counters["errors"] = static_cast<double>(sink.errors.size());
    state.counters["summary_kb"] = static_cast<double>(summary_bytes) / 1024.0;
    state.counters["parse_ms_per_play"] = parse_ms / count;
    state.counters["floor_read_ms"] = floor_ms;
    state.counters["ratio"] = parse_ms / count / floor_ms;
    for (const auto& e : sink.errors) std::printf("ERROR event: %s\n", e.c_str());
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_NotebookReplay)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// How long stop takes while the watcher is busy, over many stops at random moments:
//   daken_writing     the keystroke counter rewriting a 2,000-play file
//   notebook_import   the first summary after the tool's import, every chart of the catalogue new
//   notebook_waiting  a summary change in its settling wait, or charts waiting for export/recent.json
class NullSink final : public lib::EventSink {
 public:
  // Drops every event, so the stop times do not include counting work in the sink.
  void emit(std::string_view, const json::value&) override {}
};

void BM_StopLatency(benchmark::State& state) {
  // Must be at least 1, since the median and the worst value are taken from the list of stops, and
  // no more than the number of catalogue charts, since each round of the last scenario changes the
  // chart with its own index.
  const int rounds = env_int("CORVANA_STOP_ROUNDS", 40);
  for (auto _ : state) {
    const fs::path folder = make_folder();
    fs::create_directories(folder / "records");
    fs::create_directories(folder / "export");
    std::mt19937 random(3);
    std::map<std::string, double> worst;
    std::vector<double> all;
    NullSink sink;
    // Times the stop call alone, not the start or the random delay before it. Each stop counts
    // towards the worst of its scenario and towards the list shared by all three.
    auto measure = [&](const std::string& name, lib::SourceWatcherManager& watcher) {
      const auto t0 = Clock::now();
      watcher.stop(lib::kStopFromClientDetail);
      const double ms = ms_since(t0);
      worst[name] = std::max(worst[name], ms);
      all.push_back(ms);
    };

    // The keystroke counter rewriting a big file all the time.
    {
      std::string origin;
      const auto plays = daken_plays(2000, origin);
      std::string items;
      for (const Play& p : plays) items.insert(0, today_update_item(p));
      const std::string content = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n" + items + "</Results>\r\n";
      const fs::path xml = folder / "today_update.xml";
      rewrite_like_the_tool(xml, content, 0us);
      // The writer thread uses done, content and xml by reference, so it has to be joined before
      // this block ends.
      std::atomic<bool> done = false;
      std::thread writer([&] {
        while (!done) rewrite_like_the_tool(xml, content, 50us);
      });
      // One watcher is started and stopped again in every round here; the notebook scenarios below
      // create a new one each time.
      lib::SourceWatcherManager watcher(sink);
      for (int r = 0; r < rounds; ++r) {
        if (!watcher.start(lib::SourceType::DakenCounter, {xml.string(), "", ""}).ok()) std::abort();
        // A random delay of 0 to 59 ms lets the stop fall at different points of the watcher's
        // work on the ever-changing file.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        measure("daken_writing", watcher);
      }
      done = true;
      writer.join();
    }

    const fs::path summary = folder / "records" / "summary.json", recent = folder / "export" / "recent.json";
    NotebookFiles files;
    files.charts = catalogue_charts();
    files.latest.assign(files.charts.size(), "\"20250101-000000\"");
    const std::string big = files.summary();
    // The list stays empty for both notebook scenarios, so a chart changed in the summary never
    // finds its entry here.
    rewrite_like_the_tool(recent, "{\"list\": []}", 0us);

    // No summary at the start, then the whole catalogue's: thousands of changes to look up.
    for (int r = 0; r < rounds; ++r) {
      // Removed before each start, because the summary left by the previous round would otherwise
      // already be there and its charts would not be new.
      fs::remove(summary);
      lib::SourceWatcherManager watcher(sink);
      if (!watcher.start(lib::SourceType::Notebook, {"", recent.string(), summary.string()}).ok()) std::abort();
      std::this_thread::sleep_for(50ms);
      rewrite_like_the_tool(summary, big, 0us);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 200));
      measure("notebook_import", watcher);
    }

    // A played chart: stopped in the settling wait or while it waits for export/recent.json.
    for (int r = 0; r < rounds; ++r) {
      // Puts back the unchanged summary before the watcher starts, so the rewrite below is a
      // change against that state.
      rewrite_like_the_tool(summary, big, 0us);
      lib::SourceWatcherManager watcher(sink);
      if (!watcher.start(lib::SourceType::Notebook, {"", recent.string(), summary.string()}).ok()) std::abort();
      std::this_thread::sleep_for(100ms);
      // Changes stay in latest from round to round, while the file starts again from the original.
      // In round 2 the rewritten summary therefore differs from it in charts 0, 1 and 2.
      files.latest[static_cast<std::size_t>(r)] = "\"" + timestamp(r + 100) + "\"";
      rewrite_like_the_tool(summary, files.summary(), 0us);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
      measure("notebook_waiting", watcher);
    }

    std::sort(all.begin(), all.end());
    for (const auto& [name, ms] : worst) state.counters["worst_ms_" + name] = ms;
    // For an even number of stops this takes the upper of the two middle values: 40 rounds give
    // 120 stops, and index 60 is the 61st smallest.
    state.counters["median_ms"] = all[all.size() / 2];
    state.counters["worst_ms"] = all.back();
    state.counters["stops"] = static_cast<double>(all.size());
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_StopLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
