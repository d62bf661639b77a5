/*
 * Maps the spellings of play styles and difficulties to the canonical names and those names to
 * table positions. The normalizers return views of the table entries, or nothing for an unknown
 * spelling, and the index functions turn such a view into the number used for chart bits.
 */
#include "parsers/catalog/chart_vocabulary.hpp"

#include "text/unicode.hpp"

#include <string>

namespace corvana_arena_client_lib {

std::optional<std::string_view> normalize_play_style(std::string_view text) {
  if (text.size() == 2 && text[1] == 'P') {  // the common spelling, without copying
    if (text[0] == 'S') return kPlayStyles[0];
    if (text[0] == 'D') return kPlayStyles[1];
  }
  // Spaces inside the text are kept here, unlike in normalize_difficulty, so "SINGLE PLAY" is not
  // recognized.
  const std::string upper = text::to_upper(text::trim_view(text));
  if (upper == "SP" || upper == "SINGLE" || upper == "SINGLEPLAY") return kPlayStyles[0];
  if (upper == "DP" || upper == "DOUBLE" || upper == "DOUBLEPLAY") return kPlayStyles[1];
  return std::nullopt;
}

std::optional<std::string_view> normalize_difficulty(std::string_view text) {
  // The common spelling, without copying; the five names differ in length.
  for (std::string_view canonical : kDifficulties) {
    if (text.size() == canonical.size()) {
      if (text == canonical) return canonical;
      break;
    }
  }
  const std::string upper = text::to_upper(text::trim_view(text));
  std::string squeezed;
  squeezed.reserve(upper.size());
  // Separators are dropped wherever they stand: "sp-h" becomes "SPH", loses its play style and
  // ends as "H", the entry at index 2.
  for (char c : upper) {
    if (c != ' ' && c != '-' && c != '_') squeezed.push_back(c);
  }
  std::string_view s = squeezed;
  // The three-letter forms carry a play style, which is dropped without being compared.
  if (s.size() == 3 && (s.starts_with("SP") || s.starts_with("DP"))) s.remove_prefix(2);
  if (s.size() == 1) {
    switch (s[0]) {
      case 'B': return kDifficulties[0];
      case 'N': return kDifficulties[1];
      case 'H': return kDifficulties[2];
      case 'A': return kDifficulties[3];
      case 'L': return kDifficulties[4];
      default: return std::nullopt;
    }
  }
  if (s == "NOVICE") return kDifficulties[1];
  for (std::string_view name : kDifficulties) {
    if (s == name) return name;
  }
  return std::nullopt;
}

// Compares addresses first, which settles normalized names without reading them; other texts are
// compared by content, and -1 means unknown.
int play_style_index(std::string_view canonical) {
  // Names from the normalizers are the table's own texts.
  for (int i = 0; i < 2; ++i) {
    if (canonical.data() == kPlayStyles[i].data()) return i;
  }
  for (int i = 0; i < 2; ++i) {
    if (kPlayStyles[i] == canonical) return i;
  }
  return -1;
}

int difficulty_index(std::string_view canonical) {
  for (int i = 0; i < 5; ++i) {
    if (canonical.data() == kDifficulties[i].data()) return i;
  }
  for (int i = 0; i < 5; ++i) {
    if (kDifficulties[i] == canonical) return i;
  }
  return -1;
}

}  // namespace corvana_arena_client_lib
