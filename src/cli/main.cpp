// corvana-dadir-cli: the backend on the command line.
//   corvana-dadir-cli <command> [--request JSON]
//   corvana-dadir-cli watch --source SOURCE (--paths JSON | --dir FOLDER) [--chart-master PATH]

#include "commands.hpp"
#include "core/path_key.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "watchers/source_watcher.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#endif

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
    "          validate_source_directory, save_local_result_json, read_local_result_json,\n"
    "          save_client_state, read_client_state, pick_directory\n";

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

// Waits for Ctrl+C (or the end of the session); armed before the watcher starts, so an early
// interrupt is not lost.
class Interrupt {
 public:
#ifdef _WIN32
  Interrupt() {
    event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&Interrupt::on_control, TRUE);
  }
  void wait() { ::WaitForSingleObject(event_, INFINITE); }

 private:
  static BOOL WINAPI on_control(DWORD) {
    ::SetEvent(event_);
    // Answered as handled: the main thread stops the watcher and returns.
    return TRUE;
  }
  static inline HANDLE event_ = nullptr;
#else
  // Signals are taken synchronously by this thread, so the watcher stops cleanly on Ctrl+C.
  Interrupt() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void wait() {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_;
#endif
};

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
    const std::filesystem::path folder = lib::path_from_utf8(*dir);
    paths.daken_today_update_xml = lib::path_text(folder / "today_update.xml");
    paths.notebook_export_recent_json = lib::path_text(folder / "export" / "recent.json");
    paths.notebook_records_recent_json = lib::path_text(folder / "records" / "summary.json");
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

  Interrupt interrupt;

  lib::SourceWatcherOptions options;
  if (auto chart_master = option(args, "--chart-master")) {
    auto loaded = lib::read_chart_master_file(lib::path_from_utf8(*chart_master));
    if (!loaded) return fail(loaded.error());
    options.parser_factory = lib::make_parser_factory(loaded.value());
  }

  StdoutSink sink(true);
  lib::SourceWatcherManager watcher(sink, options);
  auto started = watcher.start(*source, paths);
  if (!started) return fail(started.error());
  interrupt.wait();
  watcher.stop(lib::kStopFromClientDetail);
  return 0;
}

#ifdef _WIN32
// The arguments as UTF-8: argv is in the system's code page, which cannot hold every folder name.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) args.push_back(lib::path_text(std::filesystem::path(wide[i])));
  ::LocalFree(wide);
  return args;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The JSON lines are UTF-8; a console shows them as such.
  ::SetConsoleOutputCP(CP_UTF8);
#endif
  std::vector<std::string> args = arguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 1 : 0;
  }
  if (args[0] == "watch") return watch(args);
  return run_command(args[0], args);
}
