#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

namespace corvana_arena_client_lib::text {

namespace {
// Decodes the code point at byte `i`, advancing `i`; negative for an invalid sequence.
UChar32 next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

UChar32 previous(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c;
}
}  // namespace

std::string trim(std::string_view s) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(s.size())) {
    int32_t i = begin;
    UChar32 c = next(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = static_cast<int32_t>(s.size());
  while (end > begin) {
    int32_t i = end;
    UChar32 c = previous(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    if (next(s, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    int32_t start = i;
    UChar32 c = next(s, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace corvana_arena_client_lib::text
