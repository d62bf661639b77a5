#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvana_arena_client_lib {

// What the app's command line asks of the shell; every other option becomes a launch parameter
// of the UI, carried in the entry page's query string.
struct LaunchOptions {
  bool automation = false;                            // --automation: allow WebDriver to drive the window
  std::optional<std::filesystem::path> screenshot;    // --screenshot PATH: PNG of the first rendered page
  std::optional<std::string> dev_url;                 // --dev-url URL: load the UI from a development server
  std::optional<std::filesystem::path> chart_master;  // --chart-master PATH: a chart master snapshot in place of the built-in one
  // Development and tests: an update endpoint, its public key and the executable an install
  // replaces, in place of the embedded configuration and the running program.
  std::optional<std::string> update_endpoint;             // --update-endpoint URL
  std::optional<std::string> update_pubkey;               // --update-pubkey BASE64
  std::optional<std::filesystem::path> update_install_path;  // --update-install-path PATH
  std::string query;                                  // "instance=2&debugUi=1", without "?"
};

// "--debug-ui" → debugUi=1, "--player-id X" / "--player-id=X" → playerId=X, values percent-encoded.
// An option without a value is a switch ("1"). Arguments that are not options are ignored.
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

std::string percent_encode(const std::string& value);

// The UI sends its `updateTarget` launch parameter as the update check's target. Unless the
// command line names one, the shell names the platform it was built for, so that a check never
// asks for another platform's package.
void add_default_update_target(LaunchOptions& options, const std::string& platform_key);

}  // namespace corvana_arena_client_lib
