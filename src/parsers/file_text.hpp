#pragma once

#include "core/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvana_arena_client_lib {

// The whole file as UTF-8 text, or "Failed to read {path}: {reason}" (an I/O error, or bytes
// that are not UTF-8).
Expected<std::string> read_utf8_file(const std::filesystem::path& path);

// Size of a changed file for the parser-output envelope (0 for what is not a regular file), or
// "Failed to read {path}: {reason}" when it is gone or cannot be looked at.
Expected<std::uint64_t> changed_file_size(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
