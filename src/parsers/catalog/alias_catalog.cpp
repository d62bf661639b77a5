/*
 * Turns the chart master JSON into two lookup tables: search key to a bit mask of known charts,
 * and title or alias to search key. load_alias_catalog parses the document, checks its shape with
 * read_members and read_row, adds the chart rows first and the aliases after them, since aliases
 * give way to titles. The parsed texts belong to the parser, which is gone when loading ends, so
 * whatever the tables keep is first copied into the catalogue's TextStore. A document of the wrong
 * shape gives an empty catalogue, while a well-formed row with an unknown play style or difficulty
 * is merely skipped.
 */
#include "parsers/catalog/alias_catalog.hpp"

#include "parsers/catalog/chart_vocabulary.hpp"
#include "text/unicode.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <vector>

namespace corvana_arena_client_lib {

namespace {

namespace dom = simdjson::dom;

// Views into the parser's memory, valid only as long as the parser in load_alias_catalog lives.
struct ChartRow {
  std::string_view play_style, difficulty, title, title_search_key;
};

// The fields a chart row must carry as texts; every other field is skipped.
constexpr std::array<std::string_view, 4> kRowFields = {"play_style", "difficulty", "title", "title_search_key"};

// Position of a row field in kRowFields, or -1. Dispatches on the length first, since most names
// of a row are other fields.
int row_field(std::string_view name) {
  using namespace std::string_view_literals;
  // The index returned is both the slot in read_row's `fields` and the bit in its `present` mask,
  // so it must follow the order of kRowFields.
  switch (name.size()) {
    case 10: return name == "play_style"sv ? 0 : name == "difficulty"sv ? 1 : -1;
    case 5: return name == "title"sv ? 2 : -1;
    case 16: return name == "title_search_key"sv ? 3 : -1;
    default: return -1;
  }
}

// Either member may be absent from the document; that part of the catalogue then stays empty.
struct Members {
  std::optional<dom::array> charts;
  std::optional<dom::object> aliases;
};

// The top-level members that are read; an error text for a document of another shape.
std::optional<std::string> read_members(dom::element root, Members& out) {
  dom::object top;
  if (root.get_object().get(top)) return "the chart master is not a JSON object";
  std::vector<std::string_view> seen;
  for (dom::key_value_pair member : top) {
    // Duplicates are refused for every top-level name, including those whose values are ignored.
    for (std::string_view name : seen) {
      if (name == member.key) return "duplicate field `" + std::string(member.key) + "`";
    }
    seen.push_back(member.key);
    if (member.key == "charts") {
      dom::array charts;
      if (member.value.get_array().get(charts)) return "invalid type for `charts`: expected an array";
      out.charts = charts;
    } else if (member.key == "aliases") {
      dom::object aliases;
      if (member.value.get_object().get(aliases)) return "invalid type for `aliases`: expected an object";
      out.aliases = aliases;
    }
  }
  return std::nullopt;
}

// Fills `row` only when all four fields are present as strings. `number` is used for the error
// texts alone.
std::optional<std::string> read_row(dom::element value, std::size_t number, ChartRow& row) {
  dom::object object;
  if (value.get_object().get(object)) return "invalid type for chart row " + std::to_string(number) + ": expected an object";
  std::array<std::string_view, 4> fields;
  // One bit per field already read, which finds both duplicates and gaps: binary 1011 at the end
  // means that bit 2, "title", is missing.
  unsigned present = 0;
  for (dom::key_value_pair field : object) {
    const int i = row_field(field.key);
    if (i < 0) continue;
    const auto name = [&] { return std::string(kRowFields[static_cast<std::size_t>(i)]); };
    if (present & (1u << i)) return "duplicate field `" + name() + "` in chart row " + std::to_string(number);
    if (field.value.get_string().get(fields[static_cast<std::size_t>(i)])) {
      return "invalid type for `" + name() + "` in chart row " + std::to_string(number) + ": expected a string";
    }
    present |= 1u << i;
  }
  for (std::size_t i = 0; i < kRowFields.size(); ++i) {
    if (!(present & (1u << i))) return "missing field `" + std::string(kRowFields[i]) + "` in chart row " + std::to_string(number);
  }
  row = {fields[0], fields[1], fields[2], fields[3]};
  return std::nullopt;
}

}  // namespace

// Copies into the current block, or starts a new one when the text does not fit; the rest of the
// old block is left unused. Texts above 64 KiB get a block of exactly their size. With 10 bytes
// left, a 20-byte text opens a new block and leaves 65516 bytes free.
std::string_view AliasCatalog::TextStore::keep(std::string_view text) {
  if (text.size() > left_) {
    constexpr std::size_t kBlock = 64 * 1024;
    const std::size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  char* at = next_;
  std::copy(text.begin(), text.end(), at);
  next_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

// A single lookup serves titles and aliases. The key comes back as a copy, independent of the
// catalogue's lifetime, and for an alias it may belong to no known chart.
std::optional<std::string> AliasCatalog::resolve_title(std::string_view title) const {
  auto found = titles_.find(text::trim_view(title));
  if (found == titles_.end()) return std::nullopt;
  return std::string(found->second);
}

// Unknown names give index -1 and must be turned away before the shift, which needs a non-negative
// count. Style 1 with difficulty 2 tests bit 7. The key is looked up as given, without trimming.
bool AliasCatalog::contains_chart(std::string_view play_style, std::string_view difficulty, std::string_view key) const {
  const int style = play_style_index(play_style);
  const int diff = difficulty_index(difficulty);
  if (style < 0 || diff < 0) return false;
  auto found = charts_.find(key);
  return found != charts_.end() && (found->second & (1u << (style * 5 + diff)));
}

AliasCatalog load_alias_catalog(std::string_view document, const DiagnosticWriter& diagnostics) {
  AliasCatalog catalog;
  auto unreadable = [&](const std::string& error) {
    diagnostics("inf-notebook: failed to load alias catalog from chart master: " + error);
    return AliasCatalog{};
  };
  dom::parser parser;
  dom::element root;
  if (auto code = parser.parse(document.data(), document.size()).get(root)) return unreadable(simdjson::error_message(code));
  Members members;
  if (auto error = read_members(root, members)) return unreadable(*error);

  // Rows are added as they are read; a bad row later on still makes the whole document unreadable.
  if (members.charts) {
    catalog.charts_.reserve(members.charts->size() / 4);
    catalog.titles_.reserve(members.charts->size() / 4 + (members.aliases ? members.aliases->size() : 0));
    // Rows come grouped by title: the previous row's entries are reused without hashing again.
    std::string_view previous_key, previous_title, stored_key;
    // Pointers to unordered_map elements survive rehashing, so this one stays valid while further
    // keys are added.
    std::uint16_t* previous_slot = nullptr;
    std::size_t number = 0;
    for (dom::element value : *members.charts) {
      ChartRow row;
      // Counts every row, also those skipped below, so error texts give the 1-based position in
      // the array.
      if (auto error = read_row(value, ++number, row)) return unreadable(*error);
      const auto style = normalize_play_style(row.play_style);
      if (!style) continue;
      const auto difficulty = normalize_difficulty(row.difficulty);
      if (!difficulty) continue;
      const std::string_view key = text::trim_view(row.title_search_key);
      if (key.empty()) continue;
      const auto bit = static_cast<std::uint16_t>(1u << (play_style_index(*style) * 5 + difficulty_index(*difficulty)));
      if (!previous_slot || key != previous_key) {
        auto slot = catalog.charts_.find(key);
        // The map key must be the kept copy, as a view of the parser's text would dangle after
        // loading. It is copied only when the key is new.
        if (slot == catalog.charts_.end()) slot = catalog.charts_.emplace(catalog.texts_.keep(key), 0).first;
        previous_slot = &slot->second;
        previous_key = key;
        stored_key = slot->first;
      }
      // A repeated row finds its bit already set, so chart_count_ counts distinct charts.
      if (!(*previous_slot & bit)) {
        *previous_slot |= bit;
        ++catalog.chart_count_;
      }
      const std::string_view title = text::trim_view(row.title);
      if (title.empty() || title == previous_title) continue;
      previous_title = title;
      // The first row with a given title wins.
      if (!catalog.titles_.contains(title)) catalog.titles_.emplace(catalog.texts_.keep(title), stored_key);
    }
  }
  if (members.aliases) {
    for (dom::key_value_pair alias : *members.aliases) {
      std::string_view raw_target;
      // The type is checked before any alias is skipped, so even an alias that would be ignored
      // can make the document unreadable.
      if (alias.value.get_string().get(raw_target)) {
        return unreadable("invalid type for alias `" + std::string(alias.key) + "`: expected a string");
      }
      const std::string_view name = text::trim_view(alias.key);
      const std::string_view target = text::trim_view(raw_target);
      // A chart title always wins over an alias.
      if (name.empty() || target.empty() || catalog.titles_.find(name) != catalog.titles_.end()) continue;
      std::string_view stored;
      // A target that is a known search key shares the text already stored; an unknown one is
      // still kept, so the alias resolves although contains_chart finds nothing.
      if (auto chart = catalog.charts_.find(target); chart != catalog.charts_.end()) {
        stored = chart->first;
      } else {
        stored = catalog.texts_.keep(target);
      }
      catalog.titles_.emplace(catalog.texts_.keep(name), stored);
    }
  }
  return catalog;
}

}  // namespace corvana_arena_client_lib
