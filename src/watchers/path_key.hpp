#pragma once

#include <filesystem>
#include <string>

namespace corvana_arena_client_lib {

// Path as text, invalid sequences replaced with U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The comparison form of a path: two paths name the same file when their forms are equal.
// Resolved to its canonical absolute form (a file that does not exist yet is resolved through
// its existing parent, so a target written later still matches the notifier's path), then "/"
// becomes "\", Windows long-path prefixes are dropped, and the whole text is lower-cased.
std::string normalize_path_key(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
