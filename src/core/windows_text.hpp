#pragma once

// UTF-8 text as the wide strings Windows' own APIs take. Windows builds only.

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

inline std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace corvana_arena_client_lib
#endif
