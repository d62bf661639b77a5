#pragma once

#include "core/expected.hpp"

#include <filesystem>
#include <string>

namespace corvana_arena_client_lib {

// The whole file as UTF-8 text, or "Failed to read {path}: {reason}" (an I/O error, or bytes
// that are not UTF-8).
Expected<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
