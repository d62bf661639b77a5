/*
 * Turns the text of one play into an observation and a key that identifies it. The fields are read
 * and checked in a fixed order, title, difficulty, score_cur and bp, and the first that fails ends
 * the parse with its own message, so the caller gets a complete item or one failure text. No state
 * is kept between calls.
 */
#include "parsers/daken/daken_item.hpp"

#include "parsers/catalog/chart_vocabulary.hpp"
#include "parsers/daken/field_text.hpp"
#include "text/unicode.hpp"

#include <cstdint>

namespace corvana_arena_client_lib::daken {

std::string normalize_title(std::string_view title) {
  std::string s = text::nfkc(text::trim_view(title));
  // NFKC already maps U+3000 to a space; this keeps the rule explicit for any ICU version.
  for (std::size_t at = s.find("\u3000"); at != std::string::npos; at = s.find("\u3000", at)) s.replace(at, 3, " ");
  s = text::collapse_white_space(s);
  // Runs of white space are single spaces by now, so erasing one character is enough to join the
  // bracket to the word before it.
  for (std::size_t at = s.find(" ("); at != std::string::npos; at = s.find(" (", at)) s.erase(at, 1);
  return text::to_lower(s);
}

Expected<ChartCode> parse_difficulty_code(std::string_view field_text) {
  // The length test below counts bytes, so NFKC comes first: a full-width "ｓｐａ" takes nine bytes
  // and only here becomes the three of "SPA".
  const std::string code = text::to_upper(text::nfkc(text::trim_view(field_text)));
  if (code.size() == 3 && (code.starts_with("SP") || code.starts_with("DP"))) {
    // The views point into the constant tables, not into the local code string, so they stay valid
    // after the return.
    const std::string_view style = code[0] == 'S' ? kPlayStyles[0] : kPlayStyles[1];
    switch (code[2]) {
      case 'B': return ChartCode{style, kDifficulties[0]};
      case 'N': return ChartCode{style, kDifficulties[1]};
      case 'H': return ChartCode{style, kDifficulties[2]};
      case 'A': return ChartCode{style, kDifficulties[3]};
      case 'L': return ChartCode{style, kDifficulties[4]};
      default: break;
    }
  }
  return Expected<ChartCode>::failure("inf_daken_counter item has an invalid difficulty: " + std::string(field_text));
}

Expected<std::uint32_t> parse_count(std::string_view name, std::string_view field_text) {
  auto fail = [&](const char* reason) {
    return Expected<std::uint32_t>::failure("inf_daken_counter item has an invalid " + std::string(name) + ": " +
                                            std::string(field_text) + " (" + reason + ")");
  };
  std::string_view digits = text::trim_view(field_text);
  if (digits.empty()) return fail("cannot parse integer from empty string");
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  // Digits are taken from the left; whichever problem comes first is the one reported.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    // Before this step value is at most 4294967295, so ten times it plus 9 fits in 64 bits and the
    // test below sees the overflow: 4294967296 fails on its last digit.
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT32_MAX) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

Expected<ParsedItem> parse_item(std::string_view item) {
  auto title_field = read_field(item, "title");
  if (!title_field) return Expected<ParsedItem>::failure(title_field.error());
  std::string title = normalize_title(title_field.value());
  // Tested after normalising: a title written as "&#32;" leaves read_field as one space and is
  // empty only now.
  if (title.empty()) return Expected<ParsedItem>::failure("inf_daken_counter item is missing title.");

  auto difficulty_field = read_field(item, "difficulty");
  if (!difficulty_field) return Expected<ParsedItem>::failure(difficulty_field.error());
  auto code = parse_difficulty_code(difficulty_field.value());
  if (!code) return Expected<ParsedItem>::failure(code.error());

  std::uint32_t numbers[2] = {0, 0};
  const std::string_view names[2] = {"score_cur", "bp"};
  for (int i = 0; i < 2; ++i) {
    auto field = read_field(item, names[i]);
    if (!field) return Expected<ParsedItem>::failure(field.error());
    auto number = parse_count(names[i], field.value());
    if (!number) return Expected<ParsedItem>::failure(number.error());
    numbers[i] = number.value();
  }

  ParsedItem parsed;
  Observation& o = parsed.observation;
  o.play_style = std::string(code.value().play_style);
  o.difficulty = std::string(code.value().difficulty);
  o.title = title;
  // The copy above must come before this move; afterwards title no longer holds the text, so the
  // key is built from the observation.
  o.title_search_key = std::move(title);
  o.score = numbers[0];
  o.misscount = numbers[1];
  // Uses the normalised values, so titles that normalise alike share a key, for example
  // "SP::ANOTHER::ab(x)::1234::5".
  parsed.key = *o.play_style + "::" + o.difficulty + "::" + o.title + "::" + std::to_string(o.score) + "::" +
               std::to_string(o.misscount);
  return parsed;
}

}  // namespace corvana_arena_client_lib::daken
