/*
 * Turns a JSON chart list into an in-memory catalogue and answers exact look-ups, paged searches
 * and candidate lists from it. load_file reads and parses the text; from_json drops unusable
 * entries and fills a vector in file order plus an index from chart key to position. Look-ups
 * return pointers into that vector, so no result may be used after its catalogue is gone.
 * Searching works on a lower-cased text prepared for each chart at load time.
 */
#include "catalog.hpp"

#include <boost/json.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace json = boost::json;

namespace corvana::arena {

namespace {
constexpr std::string_view kDifficulties[] = {"BEGINNER", "NORMAL", "HYPER", "ANOTHER", "LEGGENDARIA"};

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string text_field(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}
}  // namespace

// Only A to Z change. Bytes of multi-byte UTF-8 characters pass through, so keyword and haystack
// can be compared byte by byte after the same folding.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_play_style(std::string_view s) { return s == "SP" || s == "DP"; }
bool is_difficulty(std::string_view s) {
  for (auto d : kDifficulties)
    if (d == s) return true;
  return false;
}
bool is_level_filter(std::string_view s) {
  return s == "ANY" || s == "LV8_10" || s == "LV10" || s == "LV11" || s == "LV12";
}
// A filter not named here, such as ANY, an empty text or a misspelling, admits every level;
// is_level_filter is the check that tells a misspelling apart.
bool level_allowed(std::string_view f, int level) {
  if (f == "LV8_10") return level >= 8 && level <= 10;
  if (f == "LV10") return level == 10;
  if (f == "LV11") return level == 11;
  if (f == "LV12") return level == 12;
  return true;
}

std::optional<ExpectedKey> parse_chart_key(std::string_view key) {
  auto first = key.find("::");
  if (first == std::string_view::npos) return std::nullopt;
  auto second = key.find("::", first + 2);
  if (second == std::string_view::npos) return std::nullopt;
  // For "SP::ANOTHER::A::B", first is 2 and second is 11, so the middle part is 7 characters from
  // position 4 and the title is "A::B".
  ExpectedKey k{std::string(key.substr(0, first)), std::string(key.substr(first + 2, second - first - 2)),
                std::string(trim(key.substr(second + 2)))};
  if (!is_play_style(k.play_style) || !is_difficulty(k.difficulty) || k.title_search_key.empty()) return std::nullopt;
  return k;
}

ChartCatalog ChartCatalog::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open chart master " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  auto doc = json::parse(ss.str(), ec);
  if (ec) throw std::runtime_error("chart master " + path + " is not JSON: " + ec.message());
  return from_json(doc);
}

ChartCatalog ChartCatalog::from_json(const json::value& doc) {
  if (!doc.is_object() || !doc.as_object().contains("charts") || !doc.at("charts").is_array())
    throw std::runtime_error("chart master has no charts list");
  // Aliases map an alternative spelling to a title search key.
  std::unordered_map<std::string, std::string> aliases_of;
  if (auto* al = doc.as_object().if_contains("aliases"); al && al->is_object()) {
    for (const auto& [alias, target] : al->as_object()) {
      if (!target.is_string()) continue;
      std::string tsk(target.get_string());
      if (alias == tsk) continue;
      // Each alias brings its own leading line break, so the collected text can be appended to a
      // haystack as it is.
      aliases_of[tsk].append("\n").append(ascii_lower(alias));
    }
  }
  ChartCatalog cat;
  for (const auto& v : doc.at("charts").as_array()) {
    if (!v.is_object()) continue;
    const auto& o = v.as_object();
    Chart c;
    c.play_style = text_field(o, "play_style");
    c.difficulty = text_field(o, "difficulty");
    c.title = text_field(o, "title");
    c.title_qualifier = text_field(o, "title_qualifier");
    c.artist = text_field(o, "artist");
    c.title_search_key = std::string(trim(text_field(o, "title_search_key")));
    if (auto* g = o.if_contains("genre"); g && g->is_string()) c.genre = std::string(g->get_string());
    // Without an integer level the field keeps its 0 and the range check below drops the entry.
    if (auto* l = o.if_contains("level"); l && l->is_int64()) c.level = static_cast<int>(l->get_int64());
    if (!is_play_style(c.play_style) || !is_difficulty(c.difficulty) || c.title_search_key.empty() || c.level < 1 ||
        c.level > 12)
      continue;
    c.chart_key = c.play_style + "::" + c.difficulty + "::" + c.title_search_key;
    // The first entry with a given key wins; later duplicates are dropped.
    if (cat.by_key_.contains(c.chart_key)) continue;
    c.haystack = ascii_lower(c.title) + "\n" + ascii_lower(c.artist) + "\n" + ascii_lower(c.title_search_key);
    if (auto it = aliases_of.find(c.title_search_key); it != aliases_of.end()) c.haystack += it->second;
    // The size before push_back is the position the chart is about to take, so these two lines
    // must stay in this order. Positions also stay valid when the vector reallocates, which
    // pointers would not.
    cat.by_key_.emplace(c.chart_key, cat.charts_.size());
    cat.charts_.push_back(std::move(c));
  }
  return cat;
}

const Chart* ChartCatalog::find(std::string_view chart_key) const {
  auto it = by_key_.find(std::string(chart_key));
  return it == by_key_.end() ? nullptr : &charts_[it->second];
}

ChartPage ChartCatalog::query(const ChartQuery& q) const {
  ChartPage page;
  std::string needle = ascii_lower(q.keyword);
  for (std::size_t i = q.offset; i < charts_.size(); ++i) {
    const Chart& c = charts_[i];
    if (!q.play_style.empty() && c.play_style != q.play_style) continue;
    if (!q.difficulty.empty() && c.difficulty != q.difficulty) continue;
    if (!q.level_filter.empty() && !level_allowed(q.level_filter, c.level)) continue;
    if (q.level && c.level != *q.level) continue;
    if (!needle.empty() && c.haystack.find(needle) == std::string::npos) continue;
    // Tested only after the filters pass, so a further match is known to exist: with a limit of
    // 10, the eleventh match ends the page and next_offset is its own position. Without one,
    // next_offset stays empty.
    if (page.charts.size() == q.limit) {
      page.next_offset = i;
      break;
    }
    page.charts.push_back(&c);
  }
  return page;
}

std::vector<const Chart*> ChartCatalog::candidates(std::string_view play_style, std::string_view level_filter) const {
  std::vector<const Chart*> out;
  for (const auto& c : charts_)
    if (c.play_style == play_style && level_allowed(level_filter, c.level)) out.push_back(&c);
  return out;
}

}  // namespace corvana::arena
