/*
 * Turns paths into UTF-8 text and back, and reduces a path to a key for equality tests. The key is
 * built by resolving the path, converting it to text, unifying separators, dropping long-path
 * prefixes and lower-casing. Keys serve comparison alone, since their separators and case may
 * differ from the file's real name.
 */
#include "watchers/path_key.hpp"

#include "text/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string path_text(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  // Lone surrogates become U+FFFD.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

fs::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  // This first call only measures; the explicit length means no terminator is counted or stored.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return fs::path(std::move(wide));
}
#else
std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }
#endif

namespace {
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  // With no existing leading part, a relative path can stay relative, so the fallbacks below
  // anchor it.
  if (!ec && resolved.is_absolute()) return resolved;
  if (path.is_absolute()) return path;
  fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return cwd / path;
}
}  // namespace

std::string normalize_path_key(const fs::path& path) {
  std::string key = path_text(resolve(path));
  std::replace(key.begin(), key.end(), '/', '\\');
  // Tested first because the shorter prefix matches these paths too: `\\?\UNC\srv\share` becomes
  // `\\srv\share`.
  if (key.rfind("\\\\?\\UNC\\", 0) == 0) {
    key.replace(0, 8, "\\\\");
  } else if (key.rfind("\\\\?\\", 0) == 0) {
    key.erase(0, 4);
  }
  return text::to_lower(key);
}

}  // namespace corvana_arena_client_lib
