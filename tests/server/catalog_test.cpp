/*
 * Checks how chart keys are split, which charts a catalog loads from a file, and how display names
 * are validated and ordered. The functions are called directly, without a running server, and the
 * catalog comes from a JSON fixture.
 */
#include <gtest/gtest.h>

#include "catalog.hpp"
#include "room.hpp"

using namespace corvana::arena;

TEST(ChartKey, SplitsLikeTheClient) {
  auto k = parse_chart_key("SP::ANOTHER::fox::trot");
  ASSERT_TRUE(k);
  // The first two "::" separate the fields and any later one belongs to the title, so "fox::trot"
  // stays whole.
  EXPECT_EQ(k->title_search_key, "fox::trot");
  EXPECT_EQ(parse_chart_key("DP::HYPER::  spaced  ")->title_search_key, "spaced");
  // Titles are trimmed before the emptiness check, so three spaces are refused like no title.
  for (const char* bad : {"XP::ANOTHER::a", "SP::EXTRA::a", "SP::ANOTHER::", "SP::ANOTHER::   ", "SP::ANOTHER", ""})
    EXPECT_FALSE(parse_chart_key(bad)) << bad;
}

TEST(ChartCatalog, LoadsValidChartsAndFindsByKey) {
  auto cat = ChartCatalog::load_file(std::string(CORVANA_SERVER_FIXTURES) + "/chart-master.json");
  EXPECT_EQ(cat.size(), 10u);  // the level-13 chart is refused
  ASSERT_NE(cat.find("SP::ANOTHER::alpha"), nullptr);
  EXPECT_EQ(cat.find("SP::ANOTHER::alpha")->artist, "Artist One");
  EXPECT_EQ(cat.find("SP::ANOTHER::broken"), nullptr);
  EXPECT_THROW(ChartCatalog::load_file("/nonexistent/chart-master.json"), std::runtime_error);
}

TEST(DisplayName, RuleAndSlotOrder) {
  for (const char* ok : {"A", "DJ.ONE", "a-*&!?", "#$1"}) EXPECT_TRUE(valid_display_name(ok)) << ok;
  for (const char* bad : {"", "SEVENCH", "名前", "a b", "x_y"}) EXPECT_FALSE(valid_display_name(bad)) << bad;
  // Case-insensitive letters, lower case first on a tie, punctuation and digits before letters.
  EXPECT_TRUE(display_name_less("alice", "Bob"));
  EXPECT_TRUE(display_name_less("bob", "Bob"));
  EXPECT_TRUE(display_name_less("9z", "a"));
  EXPECT_TRUE(display_name_less("-x", "1"));
  EXPECT_FALSE(display_name_less("Bob", "alice"));
}
