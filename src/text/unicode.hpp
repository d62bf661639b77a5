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

// trim() without copying: a view into the argument.
std::string_view trim_view(std::string_view utf8);

// Full Unicode upper-casing (root locale), e.g. "ß" becomes "SS". ASCII takes a fast path.
std::string to_upper(std::string_view utf8);

// Unicode normalization form NFKC. ASCII is returned unchanged without calling ICU.
std::string nfkc(std::string_view utf8);

// Splits on characters with the White_Space property, drops empty pieces, joins them with one
// space.
std::string collapse_white_space(std::string_view utf8);

// The code point as UTF-8; the caller passes a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

bool is_ascii(std::string_view bytes);

}  // namespace corvana_arena_client_lib::text
