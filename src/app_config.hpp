#pragma once

#include <string>
#include <vector>

namespace corvana_arena_client_lib {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // empty in this build: no update endpoint
  std::string pubkey;                  // Base64 of a minisign public-key file (comment line + key line)
  std::string install_mode;            // "passive"
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
};

// The configuration compiled into the program (config/app.json, or the file given to CMake).
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  UpdaterConfig updater;
};

// Parsed once; a malformed embedded configuration is a build fault and ends the process.
const AppConfig& app_config();

}  // namespace corvana_arena_client_lib
