/*
 * Parses the text of export/recent.json into an index from timestamp to the entries recorded at
 * that time. A fault in the outer structure fails the whole read, while a bad entry is skipped
 * with a diagnostic and the others stay usable. Entries sharing a timestamp are kept together in
 * file order, which lets the caller see that a match is ambiguous.
 */
#include "parsers/notebook/recent_index.hpp"

#include "parsers/catalog/chart_vocabulary.hpp"
#include "parsers/notebook/timestamp.hpp"
#include "text/unicode.hpp"

#include <simdjson.h>

#include <array>
#include <limits>

namespace corvana_arena_client_lib::notebook {

namespace {

namespace dom = simdjson::dom;

// The order is tied to RawEntry and to the bits in read_members: indexes 0 to 2 fill `texts`, 3
// and 4 fill `numbers`.
constexpr std::array<std::string_view, 5> kMembers = {"timestamp", "difficulty", "music", "score", "misscount"};

// The views point into the simdjson parser's memory, so they must not outlive the parser in
// read_recent.
struct RawEntry {
  std::string_view texts[3];  // timestamp, difficulty, music
  std::int64_t numbers[2];    // score, misscount
};

// The five members of an entry, or why the entry cannot be used.
std::optional<std::string> read_members(dom::element value, RawEntry& out) {
  dom::object entry;
  if (value.get_object().get(entry)) return "invalid type: expected an object";
  // Bit i marks member i as seen. With only timestamp and score the value is 1 + 8 = 9, and the
  // check after the loop reports difficulty as the first one missing.
  unsigned present = 0;
  for (dom::key_value_pair member : entry) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (member.key != kMembers[i]) continue;
      const std::string name(kMembers[i]);
      if (present & (1u << i)) return "duplicate field `" + name + "`";
      present |= 1u << i;
      if (i < 3) {
        if (member.value.get_string().get(out.texts[i])) return "invalid type for `" + name + "`: expected a string";
      } else if (member.value.type() != dom::element_type::INT64) {
        return "invalid type for `" + name + "`: expected a signed 64-bit integer";
      } else {
        out.numbers[i - 3] = member.value.get_int64().value_unsafe();
      }
    }
  }
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!(present & (1u << i))) return "missing field `" + std::string(kMembers[i]) + "`";
  }
  return std::nullopt;
}

// Guards the narrowing casts in read_recent, where -1 would otherwise become 4294967295.
bool fits_u32(std::int64_t n) { return n >= 0 && n <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

Expected<RecentIndex> read_recent(std::string_view text, const DiagnosticWriter& diagnostics) {
  auto fail = [](const std::string& error) {
    return Expected<RecentIndex>::failure("Failed to parse export/recent.json payload: " + error);
  };
  dom::parser parser;
  dom::element root;
  if (auto code = parser.parse(text.data(), text.size()).get(root)) return fail(simdjson::error_message(code));
  dom::object top;
  if (root.get_object().get(top)) return fail("invalid type: expected an object");
  dom::array list;
  bool have_list = false;
  // Runs on after `list` is found, so that a second one is noticed.
  for (dom::key_value_pair member : top) {
    if (member.key != "list") continue;
    if (have_list) return fail("duplicate field `list`");
    if (member.value.get_array().get(list)) return fail("invalid type for `list`: expected an array");
    have_list = true;
  }

  RecentIndex index;
  // An object without `list` is an empty index, not a failure.
  if (!have_list) return index;
  for (dom::element value : list) {
    RawEntry raw{};
    if (auto problem = read_members(value, raw)) {
      diagnostics("inf-notebook: skipped recent entry due to invalid members: " + *problem);
      continue;
    }
    const std::string_view timestamp = text::trim_view(raw.texts[0]);
    if (!is_timestamp(timestamp)) {
      diagnostics("inf-notebook: skipped recent entry due to timestamp parse error: inf-notebook entry has an invalid timestamp: " +
                  std::string(raw.texts[0]));
      continue;
    }
    bool usable = true;
    const char* fields[2] = {"score", "misscount"};
    // Stops at the first bad number, so an entry raises one diagnostic at most.
    for (int i = 0; i < 2 && usable; ++i) {
      if (fits_u32(raw.numbers[i])) continue;
      diagnostics("inf-notebook: skipped recent entry due to " + std::string(fields[i]) + " parse error: inf-notebook entry at " +
                  std::string(timestamp) + " has an invalid " + fields[i] + ": " + std::to_string(raw.numbers[i]));
      usable = false;
    }
    if (!usable) continue;
    RecentEntry entry;
    // Copied into strings because the parser holding the text is destroyed on return.
    entry.music = std::string(text::trim_view(raw.texts[2]));
    entry.difficulty_text = std::string(text::trim_view(raw.texts[1]));
    entry.difficulty_name = normalize_difficulty(entry.difficulty_text);
    entry.score = static_cast<std::uint32_t>(raw.numbers[0]);
    entry.misscount = static_cast<std::uint32_t>(raw.numbers[1]);
    index[std::string(timestamp)].push_back(std::move(entry));
  }
  return index;
}

}  // namespace corvana_arena_client_lib::notebook
