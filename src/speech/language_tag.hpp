#pragma once

// Engines spell languages differently ("en-us", "en_US", "en-GB-x-rp"); voices are reported and
// filtered in one spelling.

#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// "en_us" → "en-US", "sr-latn-rs" → "sr-Latn-RS"; private-use parts after "x" stay lowercase.
std::string normalize_language_tag(std::string_view tag);

// Whether a voice for `tag` serves the requested language: "en" covers "en-US" and "en-GB",
// "en-US" covers "en-US-nyc" but not "en-GB". Case and separators do not matter; an empty request
// covers everything.
bool language_matches(std::string_view tag, std::string_view requested);

}  // namespace corvana_arena_client_lib
