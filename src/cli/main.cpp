// corvana-dadir-cli: the backend on the command line.
//   corvana-dadir-cli <command> [--request JSON]
//   corvana-dadir-cli watch --source SOURCE (--paths JSON | --dir FOLDER) [--chart-master PATH]

#include "commands.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "watchers/source_watcher.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lib = corvana_arena_client_lib;
namespace json = boost::json;

namespace {

constexpr const char* kUsage =
    "usage: corvana-dadir-cli <command> [--request JSON]\n"
    "       corvana-dadir-cli watch --source inf_daken_counter|inf-notebook (--paths JSON | --dir FOLDER)\n"
    "                               [--chart-master PATH]\n"
    "commands: get_source_watcher_state, start_source_watcher, stop_source_watcher,\n"
    "          validate_source_directory, save_local_result_json, pick_directory\n";

// Prints every event as one JSON line; the watcher thread and the main thread both emit.
class StdoutSink final : public lib::EventSink {
 public:
  explicit StdoutSink(bool print) : print_(print) {}
  void emit(std::string_view, const json::value& payload) override {
    if (!print_) return;
    std::lock_guard lock(mutex_);
    std::cout << json::serialize(payload) << std::endl;
  }

 private:
  bool print_;
  std::mutex mutex_;
};

std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

int fail(const std::string& text) {
  std::cerr << text << '\n';
  return 1;
}

int run_command(const std::string& command, const std::vector<std::string>& args) {
  json::object call;
  if (auto request = option(args, "--request")) {
    boost::system::error_code ec;
    json::value parsed = json::parse(*request, ec);
    if (ec) return fail("--request is not valid JSON: " + ec.message());
    call["request"] = std::move(parsed);
  }
  StdoutSink sink(false);
  lib::SourceWatcherManager watcher(sink);
  lib::CommandTable table;
  // No folder dialog on the command line: the picker answers as if cancelled.
  lib::register_backend_commands(table, watcher, [] { return std::nullopt; });
  int status = 0;
  table.dispatch(command, call, [&](lib::CommandOutcome outcome) {
    if (outcome.ok) {
      std::cout << json::serialize(outcome.value) << '\n';
    } else {
      status = fail(outcome.error);
    }
  });
  return status;
}

int watch(const std::vector<std::string>& args) {
  auto source_text = option(args, "--source");
  if (!source_text) return fail(kUsage);
  auto source = lib::parse_source_type(*source_text);
  if (!source) return fail("unknown source " + *source_text + " (inf_daken_counter or inf-notebook)");

  lib::SourcePathsConfig paths;
  if (auto dir = option(args, "--dir")) {
    const std::filesystem::path folder(*dir);
    paths.daken_today_update_xml = (folder / "today_update.xml").string();
    paths.notebook_export_recent_json = (folder / "export" / "recent.json").string();
    paths.notebook_records_recent_json = (folder / "records" / "summary.json").string();
  } else if (auto given = option(args, "--paths")) {
    boost::system::error_code ec;
    json::value parsed = json::parse(*given, ec);
    if (ec || !parsed.is_object()) return fail("--paths must be a JSON object");
    auto member = [&](const char* name) {
      auto* v = parsed.as_object().if_contains(name);
      return v && v->is_string() ? std::string(v->get_string()) : std::string();
    };
    paths = {member("dakenTodayUpdateXml"), member("notebookExportRecentJson"), member("notebookRecordsRecentJson")};
  } else {
    return fail(kUsage);
  }

  // Signals are taken synchronously by this thread, so the watcher stops cleanly on Ctrl+C.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  lib::SourceWatcherOptions options;
  if (auto chart_master = option(args, "--chart-master")) {
    auto loaded = lib::read_chart_master_file(*chart_master);
    if (!loaded) return fail(loaded.error());
    options.parser_factory = lib::make_parser_factory(loaded.value());
  }

  StdoutSink sink(true);
  lib::SourceWatcherManager watcher(sink, options);
  auto started = watcher.start(*source, paths);
  if (!started) return fail(started.error());
  int received = 0;
  sigwait(&signals, &received);
  watcher.stop(lib::kStopFromClientDetail);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 1 : 0;
  }
  if (args[0] == "watch") return watch(args);
  return run_command(args[0], args);
}
