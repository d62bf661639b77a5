/*
 * Converts paths to UTF-8 text and back, and builds a key by which two spellings of one path can
 * be compared as strings. normalize_path_key resolves the path, takes its text through path_text,
 * then evens out separators, prefixes and case. Windows resolves through the system's name for an
 * open handle, other systems through weakly_canonical. When resolving fails, the key is built from
 * a plainer form of the path and no error is reported.
 */
#include "core/path_key.hpp"

#include "text/unicode.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <optional>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string path_text(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  // Lone surrogates become U+FFFD.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  // The first call only measures. As the input length is passed explicitly, size counts no
  // terminator.
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

fs::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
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
#ifdef _WIN32
// The name the system gives the file a path reaches, links and junctions followed (libstdc++
// follows none on Windows).
std::optional<fs::path> final_path(const fs::path& path) {
  // Access 0 asks for no right to the contents, and full sharing leaves others free to write,
  // rename or delete. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  // A short buffer yields the needed size with terminator, success the length without it. A
  // 300-character name first returns 301, the buffer grows to 302, and the second call returns
  // 300.
  if (n >= name.size()) {
    name.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(handle);
  if (n == 0 || n >= name.size()) return std::nullopt;
  name.resize(n);
  return fs::path(std::move(name));
}

// Through its longest existing beginning, so a file not written yet resolves as its folder does.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path head = fs::absolute(path, ec);
  if (ec) return path;
  // Removes ".." first, so that the loop below never moves one into rest.
  head = head.lexically_normal();
  fs::path rest;
  // For C:\a\b\new.txt where only C:\a exists, rest grows to new.txt, then b\new.txt, and is
  // joined to the resolved C:\a.
  for (;;) {
    if (auto resolved = final_path(head)) return rest.empty() ? *resolved : *resolved / rest;
    // Only the root is left, and its parent is itself, so going on would never end.
    if (!head.has_relative_path()) break;
    rest = rest.empty() ? head.filename() : head.filename() / rest;
    head = head.parent_path();
  }
  return path.is_absolute() ? path : fs::absolute(path, ec);
}
#else
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  // weakly_canonical may return a relative path when no leading part exists, hence the second
  // test.
  if (!ec && resolved.is_absolute()) return resolved;
  if (path.is_absolute()) return path;
  fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return cwd / path;
}
#endif
}  // namespace

std::string normalize_path_key(const fs::path& path) {
  std::string key = path_text(resolve(path));
  std::replace(key.begin(), key.end(), '/', '\\');
  // The UNC form is tested first because it also begins with the shorter prefix. \\?\UNC\srv\share
  // becomes \\srv\share, and \\?\C:\a becomes C:\a.
  if (key.rfind("\\\\?\\UNC\\", 0) == 0) {
    key.replace(0, 8, "\\\\");
  } else if (key.rfind("\\\\?\\", 0) == 0) {
    key.erase(0, 4);
  }
  return text::to_lower(key);
}

}  // namespace corvana_arena_client_lib
