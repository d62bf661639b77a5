#pragma once

// The keystroke counter's today_update.xml read with a small tag scanner: items, their fields and
// the character references of field texts. Not a general XML reader.

#include "core/expected.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib::daken {

// Cuts the text into the contents of its "<item>…</item>" elements, in file order; nullopt when
// an "<item>" has no "</item>" after it.
std::optional<std::vector<std::string_view>> split_items(std::string_view file_text);

// The text of the first "<name>…</name>" of an item, trimmed, character references replaced.
Expected<std::string> read_field(std::string_view item, std::string_view name);

// Replaces the five named references and numeric ones (&#38; &#x26;).
Expected<std::string> replace_character_references(std::string_view text);

}  // namespace corvana_arena_client_lib::daken
