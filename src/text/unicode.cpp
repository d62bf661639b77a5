/*
 * Cleans up and converts UTF-8 text, with ICU supplying decoding, character properties, case
 * mapping and normalization. Decoding runs through two small helpers that move a byte index by one
 * code point and report a bad sequence as a negative value, so the loops can treat broken input
 * separately. Case mapping and normalization first test for pure ASCII and go through ICU's UTF-16
 * strings only when that fails. Nothing is shared between calls, so they may come in any order.
 */
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

#include <algorithm>

namespace corvana_arena_client_lib::text {

namespace {
// Decodes the code point at byte `i`, advancing `i`; negative for an invalid sequence.
UChar32 next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// Mirror of next(): `i` is the end of a code point on entry and its first byte on return, so the
// caller can cut the text there.
UChar32 previous(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  return c;
}
}  // namespace

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

// The result may differ in byte length from the input: "İ" takes two bytes and its lower case
// three. On the ICU path, invalid sequences come back as U+FFFD.
std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless "ı".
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
    // Even an invalid sequence advances `i` by at least one byte, so the loop ends. "a\xFF" plus
    // "b" becomes "a", U+FFFD, "b": five bytes.
    UChar32 c = next(s, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view trim_view(std::string_view s) {
  // Most texts need no trimming at all: answer without decoding.
  auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x80;
  };
  if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(s.size())) {
    int32_t i = begin;
    UChar32 c = next(s, i);
    // `begin` moves only after the decoded character proves to be white space, so the first other
    // character stays in the view.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = static_cast<int32_t>(s.size());
  // For blank text `begin` has already reached the end; this loop is skipped and the view is
  // empty.
  while (end > begin) {
    int32_t i = end;
    UChar32 c = previous(s, i);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(begin, end - begin);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string nfkc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  // If ICU fails, the text comes back as it was, and the caller gets no sign that it is not
  // normalized.
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString normalized = normalizer->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    const int32_t start = i;
    const auto byte = static_cast<unsigned char>(s[i]);
    // ASCII other than the white-space controls and the space needs no decoding.
    if (byte > 0x20 && byte < 0x80) {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const UChar32 c = next(s, i);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // The space is only noted here and written before the next visible character. "  a \t b "
      // gives "a b": leading space finds `out` empty, and trailing space finds nothing to precede.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// The ranges choose one to four bytes. U+20AC takes the three-byte branch: 0xE0|0x2, 0x80|0x02,
// 0x80|0x2C, which is E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvana_arena_client_lib::text
