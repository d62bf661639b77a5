// Parser and catalogue throughput, each against a floor measured in the same run:
//   catalogue load          vs simdjson parsing the same bytes
//   summary change          vs simdjson parsing the same summary
//   today_update.xml parse  vs reading the file
// The full-size chart master is read from ../shared/data next to the source tree when present
// (or CORVANA_FULL_CHART_MASTER); the catalogue benchmark is skipped without it.

#include "parsers/catalog/alias_catalog.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "parsers/daken/daken_parser.hpp"
#include "parsers/file_text.hpp"
#include "parsers/notebook/notebook_parser.hpp"
#include "parsers/notebook/summary_snapshot.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Resolves the path without checking that it exists, so callers test it first. A set
// CORVANA_FULL_CHART_MASTER wins over the source tree location. BM_RealSummaryChange builds its
// own path from this one's parent folder, so the variable moves both inputs.
fs::path full_chart_master_path() {
  if (const char* env = std::getenv("CORVANA_FULL_CHART_MASTER")) return env;
  return fs::path(CORVANA_SOURCE_DIR) / ".." / "shared" / "data" / "chart-master.json";
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `measured` and `floor` alternately and reports both and their ratio. `untimed` runs after
// both, outside the clock (dropping what `measured` built).
template <class Measured, class Floor, class Untimed = void (*)()>
void compare(benchmark::State& state, Measured measured, Floor floor, Untimed untimed = [] {}) {
  double measured_s = 0, floor_s = 0;
  for (auto _ : state) {
    // The floor and the measured work take turns within each iteration, so a change in machine
    // speed during the run falls on both. The library's own iteration time spans all three
    // callables; the counters below are what separate them.
    auto t0 = Clock::now();
    floor();
    auto t1 = Clock::now();
    measured();
    auto t2 = Clock::now();
    untimed();
    floor_s += std::chrono::duration<double>(t1 - t0).count();
    measured_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // Turns summed seconds into milliseconds per iteration: 0.5 s over 10 iterations gives 50 ms.
  const double n = static_cast<double>(state.iterations());
  state.counters["measured_ms"] = measured_s / n * 1e3;
  state.counters["floor_ms"] = floor_s / n * 1e3;
  // The iteration count cancels out, so the sums are divided directly. A ratio of 2 means the
  // measured work takes twice as long as the floor.
  state.counters["ratio"] = measured_s / floor_s;
}

// The parser is built and destroyed in each call, so the floor includes allocating and freeing its
// buffers. Input that doesn't parse aborts the run, since a floor from a failed parse would mean
// nothing.
void simdjson_parse(std::string_view bytes) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(bytes.data(), bytes.size()).get(root)) std::abort();
  benchmark::DoNotOptimize(root);
}

void BM_CatalogLoadFullSnapshot(benchmark::State& state) {
  const fs::path path = full_chart_master_path();
  if (!fs::exists(path)) {
    state.SkipWithError(("full chart master not found at " + path.string()).c_str());
    // After SkipWithError this loop runs no iterations.
    for (auto _ : state) {
    }
    return;
  }
  // Read once before the loop, so disk time stays out of both sides and both parse the same bytes.
  const std::string bytes = read_all(path);
  // Lives outside the lambdas so that the loaded catalogue outlasts the timed call and is
  // destroyed in the untimed step.
  std::optional<lib::AliasCatalog> catalog;
  std::size_t titles = 0, charts = 0;
  compare(
      state,
      [&] { catalog.emplace(lib::load_alias_catalog(bytes)); },
      [&] { simdjson_parse(bytes); },
      [&] {
        // The counts must be taken before the reset, as the catalogue is gone once the loop ends.
        // Without the reset, the next emplace would destroy the old catalogue inside the timed
        // section.
        titles = catalog->title_entry_count();
        charts = catalog->chart_count();
        catalog.reset();
      });
  state.counters["titles"] = static_cast<double>(titles);
  state.counters["charts"] = static_cast<double>(charts);
}
BENCHMARK(BM_CatalogLoadFullSnapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CatalogLoadSuppliedSnapshot(benchmark::State& state) {
  const std::string_view bytes = lib::embedded_chart_master();
  compare(
      state, [&] { benchmark::DoNotOptimize(lib::load_alias_catalog(bytes)); }, [&] { simdjson_parse(bytes); });
}
BENCHMARK(BM_CatalogLoadSuppliedSnapshot)->Unit(benchmark::kMicrosecond);

// A summary in the tool's shape with `titles` songs of six charts each (SP and DP, HYPER, ANOTHER,
// NORMAL), every record with `playcount` and `best` beside `latest`; `bump` moves one chart's
// timestamp.
std::string full_summary(int titles, bool bump) {
  std::string out;
  out.reserve(static_cast<std::size_t>(titles) * 1300);
  out += R"({"musics": {)";
  const char* difficulties[] = {"NORMAL", "HYPER", "ANOTHER"};
  for (int t = 0; t < titles; ++t) {
    if (t) out += ", ";
    out += "\"Song title number " + std::to_string(t) + R"( \uff5eremix\uff5e": {)";
    for (const char* style : {"SP", "DP"}) {
      out += "\"" + std::string(style) + "\": {";
      for (int d = 0; d < 3; ++d) {
        if (d) out += ", ";
        // Month 1 to 9 and a five-digit tail keep each timestamp at 15 characters. For t = 3 and d
        // = 1 the month is 1 + 4 = 5 and the tail 10000 + 22, giving 20260512-110022.
        std::string latest = "20260" + std::to_string(1 + (t + d) % 9) + "12-1" + std::to_string(10000 + (t * 7 + d) % 50000);
        // Only DP ANOTHER of the middle song changes, t = 925 for 1850 titles. The new value is
        // later than any generated one, whose months stop at 9, and has the same length, so both
        // texts are equal in size.
        if (bump && t == titles / 2 && d == 2 && style[0] == 'D') latest = "20261231-235959";
        out += "\"" + std::string(difficulties[d]) + "\": {\"latest\": \"" + latest +
               R"(", "playcount": 4, "best": {"cleartype": {"value": "H-CLEAR", "timestamp": "20260328-142048", "options": {"arrange": "MIR/OFF", "flip": null, "assist": null, "battle": false}}, "djlevel": {"value": "AA", "timestamp": null, "options": null}, "score": {"value": 1756, "timestamp": "20260309-161117", "options": null}, "misscount": {"value": 36, "timestamp": "20260328-142048", "options": null}}, "achievement": null})";
      }
      out += "}, ";
    }
    // This last member follows the comma that the style loop leaves after DP, which keeps the JSON
    // valid.
    out += "\"DP BATTLE\": {}}";
  }
  out += R"(}, "last_allimported": "0.20.0"})";
  return out;
}

void BM_SummaryChange(benchmark::State& state) {
  const std::string before = full_summary(1850, false);
  const std::string after = full_summary(1850, true);
  // Parsed once outside the loop: each iteration pays for reading the new summary and the diff,
  // not for the baseline.
  const auto baseline = lib::notebook::read_summary(before, nullptr).value();
  std::size_t changes = 0;
  compare(
      state,
      [&] {
        auto current = lib::notebook::read_summary(after, nullptr);
        auto diff = lib::notebook::diff_summaries(baseline, current.value());
        changes = diff.size();
        benchmark::DoNotOptimize(diff);
      },
      [&] { simdjson_parse(after); });
  state.counters["charts"] = static_cast<double>(baseline.entries.size());
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["bytes"] = static_cast<double>(after.size());
}
BENCHMARK(BM_SummaryChange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with the real 1.2 MB summary in ../shared/data/real when present.
void BM_RealSummaryChange(benchmark::State& state) {
  const fs::path path = full_chart_master_path().parent_path() / "real" / "summary.json";
  if (!fs::exists(path)) {
    state.SkipWithError(("real summary not found at " + path.string()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  const std::string before = read_all(path);
  std::string after = before;
  // The search needs this exact spacing and a 2026 year; a summary without such a record aborts
  // the run.
  const std::string played = "\"latest\": \"2026";
  const std::size_t at = after.find(played);
  if (at == std::string::npos) std::abort();
  // The pattern is 15 characters long and ends in the year, so at + 11 is where the year starts.
  // Four digits replace four, leaving the other bytes in place.
  after.replace(at + played.size() - 4, 4, "2027");  // one chart played again later
  const auto baseline = lib::notebook::read_summary(before, nullptr).value();
  std::size_t changes = 0;
  compare(
      state,
      [&] {
        auto diff = lib::notebook::diff_summaries(baseline, lib::notebook::read_summary(after, nullptr).value());
        changes = diff.size();
        benchmark::DoNotOptimize(diff);
      },
      [&] { simdjson_parse(after); });
  state.counters["charts"] = static_cast<double>(baseline.entries.size());
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_RealSummaryChange)->Unit(benchmark::kMillisecond);

// The whole parse_change of one summary change through files, without the waits.
void BM_NotebookParseChange(benchmark::State& state) {
  // The process id keeps benchmarks running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("corvana-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path summary = dir / "summary.json", recent = dir / "recent.json";
  const std::string texts[2] = {full_summary(1850, false), full_summary(1850, true)};
  std::ofstream(summary, std::ios::binary) << texts[0];
  // The single recent play carries the same timestamp that full_summary gives the bumped chart.
  std::ofstream(recent, std::ios::binary)
      << R"({"list": [{"timestamp": "20261231-235959", "difficulty": "ANOTHER", "music": "x", "score": 1, "misscount": 2}]})";
  lib::NotebookParserOptions options;
  options.runtime.sleep = [](std::chrono::milliseconds) { return true; };
  options.diagnostics = [](const std::string&) {};
  lib::NotebookParser parser({"", recent.string(), summary.string()}, options);
  // The file starts as texts[0], so the first iteration writes texts[1] and the two then
  // alternate. Each parse thus meets content that differs from the one before; every second change
  // moves the chart's timestamp back.
  int next = 1;
  double parse_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before parse_change reads it. The pause keeps the rewrite out of the library's time.
    std::ofstream(summary, std::ios::binary | std::ios::trunc) << texts[next];
    next ^= 1;
    state.ResumeTiming();
    // A separate clock around the call alone, so parse_change_ms leaves out the cost of pausing
    // and resuming.
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(parser.parse_change(summary));
    parse_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["parse_change_ms"] = parse_s / static_cast<double>(state.iterations()) * 1e3;
  fs::remove_all(dir);
}
BENCHMARK(BM_NotebookParseChange)->Unit(benchmark::kMillisecond);

void BM_TodayUpdateThousandItems(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / ("corvana-bench-today-" + std::to_string(::getpid()) + ".xml");
  {
    // The enclosing block closes the stream, so the file is complete before the first read.
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Results>\r\n";
    const char* codes[] = {"SPA", "DPH", "SPL", "DPA"};
    // As 400 is a multiple of 4, a repeated title always gets the same code: items 5, 405 and 805
    // share title 5 and DPH but have scores 1005, 1405 and 1805. The 1000 items hold 400 distinct
    // title and code pairs.
    for (int i = 0; i < 1000; ++i) {
      out << "<item>\r\n    <lv>12</lv>\r\n    <title>Song &amp; title " << i % 400
          << " (Long ver.)</title>\r\n    <difficulty>" << codes[i % 4]
          << "</difficulty>\r\n    <dp_unofficial_lv></dp_unofficial_lv>\r\n    <lamp>HARD</lamp>\r\n    <score>+12</score>\r\n"
             "    <opt>RANDOM</opt>\r\n    <bp>"
          << i % 50 << "</bp>\r\n    <bpi>1.5</bpi>\r\n    <notes>2000</notes>\r\n    <score_cur>" << 1000 + i
          << "</score_cur>\r\n    <score_pre>1488</score_pre>\r\n    <bp_pre>None</bp_pre>\r\n    <rank>AA</rank>\r\n"
             "    <scorerate>80.12</scorerate>\r\n</item>\r\n";
    }
    out << "</Results>\r\n";
  }
  std::size_t items = 0;
  compare(
      state,
      [&] {
        // The file read is part of this side too, so a ratio near 1 means parsing adds little to
        // reading.
        auto read = lib::parse_today_update(lib::read_utf8_file(path).value());
        items = read.value().items.size();
        benchmark::DoNotOptimize(read);
      },
      [&] { benchmark::DoNotOptimize(lib::read_utf8_file(path)); });
  state.counters["items"] = static_cast<double>(items);
  // The size has to be taken before the file is removed.
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove(path);
}
BENCHMARK(BM_TodayUpdateThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
