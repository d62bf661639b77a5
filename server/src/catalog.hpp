#pragma once
#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvana::arena {

struct Chart {
  std::string play_style;
  std::string difficulty;
  int level = 0;
  std::string title;
  std::string title_qualifier;
  std::string artist;
  std::optional<std::string> genre;
  std::string title_search_key;
  std::string chart_key;  // {play_style}::{difficulty}::{title_search_key}
  std::string haystack;   // lower-cased title, artist, search key and aliases, '\n'-separated
};

struct ExpectedKey {
  std::string play_style;
  std::string difficulty;
  std::string title_search_key;
  bool operator==(const ExpectedKey&) const = default;
  std::string chart_key() const { return play_style + "::" + difficulty + "::" + title_search_key; }
};

// Splits "SP::ANOTHER::title" at every "::"; the title part may itself contain "::".
std::optional<ExpectedKey> parse_chart_key(std::string_view key);

bool is_play_style(std::string_view s);
bool is_difficulty(std::string_view s);
bool is_level_filter(std::string_view s);
bool level_allowed(std::string_view level_filter, int level);

struct ChartQuery {
  std::string play_style, level_filter, difficulty, keyword;
  std::optional<int> level;
  std::size_t offset = 0;
  std::size_t limit = 10;
};

struct ChartPage {
  std::vector<const Chart*> charts;
  std::optional<std::size_t> next_offset;
};

class ChartCatalog {
 public:
  // Throws std::runtime_error with a readable message when the file is unusable.
  static ChartCatalog load_file(const std::string& path);
  static ChartCatalog from_json(const boost::json::value& doc);

  const Chart* find(std::string_view chart_key) const;
  ChartPage query(const ChartQuery& q) const;
  // Charts of one play style that the level filter admits, in catalogue order.
  std::vector<const Chart*> candidates(std::string_view play_style, std::string_view level_filter) const;
  std::size_t size() const { return charts_.size(); }

 private:
  std::vector<Chart> charts_;
  std::unordered_map<std::string, std::size_t> by_key_;
};

std::string ascii_lower(std::string_view s);

}  // namespace corvana::arena
