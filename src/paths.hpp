#pragma once

#include "core/expected.hpp"

#include <filesystem>

namespace corvana_arena_client_lib {

inline constexpr const char* kAppIdentifier = "com.corvana.arena.client";

// The per-user local data folder of the application: $XDG_DATA_HOME (else ~/.local/share)
// joined with the identifier on Linux, %LOCALAPPDATA%\{identifier} on Windows.
Expected<std::filesystem::path> app_local_data_dir();

}  // namespace corvana_arena_client_lib
