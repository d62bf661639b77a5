#pragma once

// One play of today_update.xml: its fields parsed into an observation and the item key by which
// the parser recognises a play it has already reported.

#include "core/expected.hpp"
#include "core/records.hpp"

#include <string>
#include <string_view>

namespace corvana_arena_client_lib::daken {

struct ParsedItem {
  std::string key;  // "{playStyle}::{difficulty}::{title}::{score}::{misscount}"
  Observation observation;
};

// Trim, NFKC, ideographic space to space, white space collapsed, " (" to "(", lower case.
std::string normalize_title(std::string_view title);

struct ChartCode {
  std::string_view play_style;
  std::string_view difficulty;
};
// "SPA" (trimmed, NFKC, any case) → SP ANOTHER; the failure text otherwise.
Expected<ChartCode> parse_difficulty_code(std::string_view field_text);

// An unsigned 32-bit decimal number with an optional "+"; the failure text names the field.
Expected<std::uint32_t> parse_count(std::string_view name, std::string_view field_text);

// Parses the content of one <item> element.
Expected<ParsedItem> parse_item(std::string_view item);

}  // namespace corvana_arena_client_lib::daken
