#pragma once

// The update service: the commands with which the UI checks for, downloads, installs and closes an
// application update.
//
//   plugin:updater|check     { timeout?: ms, target?: string, headers?: {name: value} } → null | metadata
//   plugin:updater|download  { rid }  → null; events on "updater://download": Started, Progress…, Finished
//   plugin:updater|install   { rid }  → null; then the new version is started with the same
//                                      arguments and this one ends (when `end_app` is given)
//   plugin:updater|close     { rid }  → null
//
// Network and disk work runs on worker threads, which call `reply` (and emit events) themselves.
// The sink must outlive the table; destroying the table cancels running work and waits for it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "core/command_table.hpp"

namespace corvana_arena_client_lib {

inline constexpr const char* kUpdaterDownloadEvent = "updater://download";

struct UpdateServiceOptions {
  // The running program's version (AppConfig::version); updates must be semantically newer.
  std::string current_version = "1.0.0";
  // The executable an install replaces; empty means the running program ($APPIMAGE or
  // /proc/self/exe; on Windows its module file). On Windows the installer installs into its folder.
  std::filesystem::path install_target;
  // A check without a "timeout" argument gives up after this long.
  std::chrono::milliseconds default_check_timeout{30'000};
  // A download gives up when nothing arrives for this long, and when it has not finished after
  // `download_timeout` (a slow server cannot hold the update screen for ever).
  std::chrono::seconds download_stall_timeout{60};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  // Packages are held in memory until verified; a larger one is refused.
  std::uint64_t max_package_bytes = 256ull << 20;
  // After an install, the installed program is started with `restart_args` (argv[1..]) and this
  // environment, then `end_app` ends this one (from a worker thread). Without it, install only
  // replaces the file.
  std::vector<std::string> restart_args;
  std::function<void()> end_app;
};

// Also removes what an install killed midway left beside the install target.
void register_update_commands(CommandTable& table, EventSink& events, const UpdaterConfig& config,
                              UpdateServiceOptions options = {});

}  // namespace corvana_arena_client_lib
