/*
 * Checks, from tables of examples, how language tags are brought to one spelling and when a
 * voice's language satisfies a requested one.
 */
#include "speech/language_tag.hpp"

#include <gtest/gtest.h>

namespace {

using corvana_arena_client_lib::language_matches;
using corvana_arena_client_lib::normalize_language_tag;

// The cases cover underscores, letter case by kind of subtag, lower case kept after "x", and empty
// subtags dropped.
TEST(LanguageTag, NormalizesTheEnginesSpellings) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-us", "en-US"},           {"en_US", "en-US"},     {"EN", "en"},
      {"sr-latn-rs", "sr-Latn-RS"}, {"en-029", "en-029"},   {"en-gb-x-rp", "en-GB-x-rp"},
      {"vi-vn-x-central", "vi-VN-x-central"}, {"", ""},     {"de--ch", "de-CH"},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(normalize_language_tag(in), out) << in;
  }
}

// Matching goes by whole subtags, so "en" covers "en-US" but not "enx"; an empty request matches,
// and a plain "en" voice does not satisfy "en-US".
TEST(LanguageTag, RequestedLanguageCoversItsRegions) {
  struct Case {
    const char* voice;
    const char* requested;
    bool matches;
  };
  const Case cases[] = {
      {"en-US", "en", true},      {"en-GB-x-rp", "en", true},  {"en-us", "EN_us", true},
      {"en-US-nyc", "en-US", true}, {"en-GB", "en-US", false}, {"eo", "en", false},
      {"en", "en-US", false},     {"fr-FR", "", true},         {"enx", "en", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_matches(c.voice, c.requested), c.matches) << c.voice << " for " << c.requested;
  }
}

}  // namespace
