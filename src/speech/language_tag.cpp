/*
 * Brings language tags to one spelling by rebuilding them part by part, and compares them by that
 * spelling in lowercase, as whole-part prefixes.
 */
#include "speech/language_tag.hpp"

#include <cctype>

namespace corvana_arena_client_lib {

namespace {
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool is_alpha(std::string_view s) {
  for (char c : s) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
}  // namespace

std::string normalize_language_tag(std::string_view tag) {
  std::string out;
  bool first = true;
  bool private_use = false;
  std::size_t start = 0;
  while (start <= tag.size()) {
    std::size_t end = tag.find_first_of("-_", start);
    if (end == std::string_view::npos) end = tag.size();
    std::string part;
    for (char c : tag.substr(start, end - start)) part += lower(c);
    // Empty parts are skipped, so "en--us" and "en-us-" both give "en-US".
    if (!part.empty()) {
      // Only length and position decide the case: after the first part, two letters are taken as a
      // region and four as a script, so "zh_hant_tw" becomes "zh-Hant-TW".
      if (!first && !private_use) {
        if (part.size() == 2 && is_alpha(part)) {
          part[0] = upper(part[0]);
          part[1] = upper(part[1]);
        } else if (part.size() == 4 && is_alpha(part)) {
          part[0] = upper(part[0]);
        }
      }
      if (part == "x") private_use = true;
      if (!out.empty()) out += '-';
      out += part;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

bool language_matches(std::string_view tag, std::string_view requested) {
  std::string have = normalize_language_tag(tag);
  std::string want = normalize_language_tag(requested);
  if (want.empty()) return true;
  for (auto& c : have) c = lower(c);
  for (auto& c : want) c = lower(c);
  if (have.size() < want.size() || have.compare(0, want.size(), want) != 0) return false;
  // The prefix must end where a part ends: "en" matches "en-us" but not "eng", whose next
  // character is "g".
  return have.size() == want.size() || have[want.size()] == '-';
}

}  // namespace corvana_arena_client_lib
