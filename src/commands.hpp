#pragma once

// The backend commands the UI layer calls.

#include "core/command_table.hpp"
#include "watchers/source_watcher.hpp"

#include <functional>
#include <optional>
#include <string>

namespace corvana_arena_client_lib {

// Opens the platform's folder dialog and waits for it; nullopt when cancelled or not shown.
using DirectoryPicker = std::function<std::optional<std::string>()>;

// Files expected in a tool's folder that are missing, in a fixed order; empty for a blank folder.
std::vector<std::string> validate_source_directory(SourceType source, const std::string& directory_path);

void register_backend_commands(CommandTable& table, SourceWatcherManager& watcher, DirectoryPicker picker);

}  // namespace corvana_arena_client_lib
