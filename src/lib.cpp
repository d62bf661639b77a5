#include "lib.hpp"

#include "app_config.hpp"
#include "commands.hpp"
#include "parsers/catalog/chart_master.hpp"
#include "paths.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "watchers/source_watcher.hpp"
#include "speech/speech_service.hpp"
#include "identity/player_key_commands.hpp"
#include "net/server_certificate.hpp"
#include "update/http_fetch.hpp"
#include "update/update_service.hpp"
#include "update/update_target.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvana_arena_client_lib {

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "corvana-dadir: %s\n", text.c_str());
  std::exit(1);
}

struct ShellContext {
  const AppConfig* config = nullptr;
  LaunchOptions launch;
  std::filesystem::path data_dir;
  std::string error;
};

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it: building the context
// parses the embedded configuration, which must not depend on the main thread's stack size.
void build_on_large_stack(ShellContext& context, const std::vector<std::string>& args) {
  struct Job {
    ShellContext* context;
    const std::vector<std::string>* args;
  } job{&context, &args};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        try {
          job->context->config = &app_config();
          job->context->launch = parse_launch_options(*job->args);
          add_default_update_target(job->context->launch, update_target::resolve(std::nullopt).platform_key);
          auto data_dir = app_local_data_dir();
          if (!data_dir) {
            job->context->error = "Failed to resolve app local data directory: " + data_dir.error();
          } else {
            job->context->data_dir = data_dir.value();
          }
        } catch (const std::exception& e) {
          job->context->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) fatal("failed to create the start-up thread");
  pthread_join(thread, nullptr);
  if (!context.error.empty()) fatal("building the application context failed: " + context.error);
}

// The update options of the command line are for development and the tests: they replace the
// key that every update must be signed with and the file an update replaces, so they are taken
// only together with an update endpoint on this computer.
void refuse_update_options_off_loopback(const LaunchOptions& options) {
  const bool given = options.update_endpoint || options.update_pubkey || options.update_install_path;
  if (!given || (options.update_endpoint && http::is_loopback_url(*options.update_endpoint))) return;
  fatal("--update-endpoint, --update-pubkey and --update-install-path are for development: they are accepted only "
        "with an --update-endpoint on this computer (127.0.0.1, ::1 or localhost)");
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const LaunchOptions early = parse_launch_options(args);
  refuse_update_options_off_loopback(early);

  // 1. The shell's builder (it owns the event bridge the services emit through).
  auto created = create_platform_shell(argc, argv);
  if (!created) fatal(created.error());
  Shell& shell = *created.value();

  CommandTable commands;
  // 2-3. Plug-ins: speech, then updates.
  register_speech_commands(commands, shell.events());
  // A development run or a test may name its own endpoint, key and install target.
  UpdaterConfig updater = app_config().updater;
  if (early.update_endpoint) updater.endpoints = {*early.update_endpoint};
  if (early.update_pubkey) updater.pubkey = *early.update_pubkey;
  UpdateServiceOptions update_options;
  update_options.current_version = app_config().version;
  if (early.update_install_path) update_options.install_target = *early.update_install_path;
  // An installed update restarts the app: the new program with the same arguments, then this one
  // closes its window.
  update_options.restart_args = args;
  update_options.end_app = [&shell] { shell.quit(); };
  register_update_commands(commands, shell.events(), updater, update_options);
  // 3b. Why an https server's connection failed, when it was its certificate.
  register_certificate_commands(commands);
  // 3c. The player key that proves the player id when joining a room.
  register_player_key_commands(commands, [] { return app_local_data_dir(); });
  // 4. The one watcher service, shared by the command handlers for the whole run. Its notebook
  // parsers use the chart master named by --chart-master, read once here, or the built-in one.
  SourceWatcherOptions watcher_options;
  if (const auto& chart_master = early.chart_master) {
    auto loaded = read_chart_master_file(*chart_master);
    if (!loaded) fatal(loaded.error());
    watcher_options.parser_factory = make_parser_factory(loaded.value());
  }
  SourceWatcherManager watcher(shell.events(), watcher_options);
  // 5. The backend commands; other names go to the plug-ins' commands or are unknown.
  register_backend_commands(commands, watcher, shell.directory_picker());
  // 6. The context, built on a thread with a large stack and joined.
  ShellContext context;
  build_on_large_stack(context, args);
  // 7. Run.
  const int code = shell.run(*context.config, commands, context.launch, context.data_dir);
  if (code != 0) fatal("running the application failed");
  return 0;
}

}  // namespace corvana_arena_client_lib
