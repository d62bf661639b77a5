// Latency from a file renamed into place to the watcher's event reaching a sink, against the
// floor of a bare inotify descriptor seeing the same rename in the same run.
//   build/watcher_latency_bench [--benchmark_repetitions=3]

#include "core/path_key.hpp"
#include "timing_sink.hpp"
#include "watchers/source_watcher.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using corvana_bench::TimingSink;

namespace {

constexpr int kChanges = 1000;

fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "corvana-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}

void BM_WatcherRenameToEvent(benchmark::State& state) {
  const fs::path folder = make_folder();
  const fs::path target = folder / "today_update.xml";
  TimingSink sink;
  lib::SourceWatcherManager watcher(sink);
  if (!watcher.start(lib::SourceType::DakenCounter, {lib::path_text(target), "", ""}).ok()) std::abort();
  // Until the thread watches its folder, writes go unseen: prime until one is reported. The
  // watcher reports a file it can read as the tool's, so the writes are well-formed.
  const auto priming_ends = Clock::now() + std::chrono::seconds(10);
  while (sink.changes() == 0) {
    if (Clock::now() > priming_ends) {
      state.SkipWithError("the watcher reported none of the priming writes within 10 s");
      watcher.stop("bench");
      fs::remove_all(folder);
      return;
    }
    write(target, "<items/>");
    usleep(20000);
  }
  usleep(100000);
  int seen = sink.changes();
  std::vector<double> micros;
  for (auto _ : state) {
    write(folder / "next.tmp", "<items/>");
    usleep(5000);  // the staging file's own notifications pass first
    seen = sink.changes();
    const auto t0 = Clock::now();
    fs::rename(folder / "next.tmp", target);
    const auto arrived = sink.wait_for(seen + 1, std::chrono::seconds(10));
    if (!arrived) {
      state.SkipWithError("the watcher reported no event for a rename within 10 s");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(*arrived - t0).count());
  }
  watcher.stop("bench");
  report(state, micros);
  fs::remove_all(folder);
}
BENCHMARK(BM_WatcherRenameToEvent)->Iterations(kChanges)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InotifyRenameFloor(benchmark::State& state) {
  const fs::path folder = make_folder();
  const int fd = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
  std::vector<double> micros;
  alignas(inotify_event) char buffer[4096];
  for (auto _ : state) {
    write(folder / "next.tmp", "<item/>");
    // Drain what the write produced, so only the rename is timed.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) [[maybe_unused]] auto n = read(fd, buffer, sizeof buffer);
    const auto t0 = Clock::now();
    fs::rename(folder / "next.tmp", folder / "today_update.xml");
    p = {fd, POLLIN, 0};
    poll(&p, 1, -1);
    const auto arrived = Clock::now();
    [[maybe_unused]] auto n = read(fd, buffer, sizeof buffer);
    micros.push_back(std::chrono::duration<double, std::micro>(arrived - t0).count());
  }
  close(fd);
  report(state, micros);
  fs::remove_all(folder);
}
BENCHMARK(BM_InotifyRenameFloor)->Iterations(kChanges)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
