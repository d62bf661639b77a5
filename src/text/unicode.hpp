#pragma once

#include <string>
#include <string_view>

namespace corvana_arena_client_lib::text {

// Removes characters with the Unicode White_Space property from both ends. Invalid UTF-8 is
// left in place (it is never white space).
std::string trim(std::string_view utf8);

// True when the text is empty after trim().
bool is_blank(std::string_view utf8);

// Full Unicode lower-casing (root locale), e.g. "İ" becomes "i̇".
std::string to_lower(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, each invalid sequence replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvana_arena_client_lib::text
