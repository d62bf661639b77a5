#include "watchers/path_key.hpp"

#include "text/unicode.hpp"

#include <algorithm>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

namespace {
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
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
  if (key.rfind("\\\\?\\UNC\\", 0) == 0) {
    key.replace(0, 8, "\\\\");
  } else if (key.rfind("\\\\?\\", 0) == 0) {
    key.erase(0, 4);
  }
  return text::to_lower(key);
}

}  // namespace corvana_arena_client_lib
