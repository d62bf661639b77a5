#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// Path as UTF-8 text, invalid sequences replaced with U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path named by UTF-8 text (a request, a setting, the command line). Every path that comes
// from text is made here: a std::string given to std::filesystem::path is read in the system's
// code page on Windows, which breaks every name outside it. Invalid sequences become U+FFFD there.
std::filesystem::path path_from_utf8(std::string_view text);

// The comparison form of a path: two paths name the same file when their forms are equal.
// Resolved to its canonical absolute form (a file that does not exist yet is resolved through
// its existing parent, so a target written later still matches the notifier's path), then "/"
// becomes "\", Windows long-path prefixes are dropped, and the whole text is lower-cased.
std::string normalize_path_key(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
