// Latency from a file renamed over the watched target to the watcher's event, with no benchmark
// library, so the same program runs on Linux and, built for Windows, under Wine.
//   build/watcher_latency_probe [renames]    ->  {"renames":N,"median_us":...,"p90_us":...,"max_us":...}

#include "core/path_key.hpp"
#include "timing_sink.hpp"
#include "watchers/source_watcher.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using corvana_bench::TimingSink;

namespace {

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  const int renames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path folder = fs::temp_directory_path() / ("corvana-probe-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const fs::path target = folder / "today_update.xml";
  int status = 0;
  {
    TimingSink sink;
    lib::SourceWatcherManager watcher(sink);
    if (!watcher.start(lib::SourceType::DakenCounter, {lib::path_text(target), "", ""}).ok()) return 1;
    // Until the thread watches its folder, writes go unseen: prime until one is reported.
    while (sink.changes() == 0) {
      write(target, "<items/>");
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    int seen = sink.changes();
    std::vector<double> micros;
    for (int i = 0; i < renames; ++i) {
      write(folder / "next.tmp", "<items/>");
      std::this_thread::sleep_for(5ms);  // the staging file's own notifications pass first
      seen = sink.changes();
      const auto t0 = Clock::now();
      fs::rename(folder / "next.tmp", target);
      const auto arrived = sink.wait_for(seen + 1, 10s);
      if (!arrived) {
        std::fprintf(stderr, "no event for rename %d\n", i);
        status = 1;
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(*arrived - t0).count());
    }
    watcher.stop("probe");
    if (!micros.empty()) {
      std::sort(micros.begin(), micros.end());
      std::printf("{\"renames\":%zu,\"median_us\":%.0f,\"p90_us\":%.0f,\"max_us\":%.0f}\n", micros.size(),
                  micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.back());
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
