/*
 * Turns the summary JSON into a flat list of chart entries and compares two such lists. Reading
 * walks title, play style and difficulty, skips members that do not fit, then sorts the entries
 * and keeps one per chart. The comparison depends on that order and uniqueness, since it walks
 * both lists once, side by side. An entry's title is an index that means something only within its
 * own snapshot, so charts are matched across snapshots by title text.
 */
#include "parsers/notebook/summary_snapshot.hpp"

#include "parsers/catalog/chart_vocabulary.hpp"
#include "parsers/notebook/timestamp.hpp"
#include "text/unicode.hpp"

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace corvana_arena_client_lib::notebook {

namespace {

namespace dom = simdjson::dom;

using Member = std::pair<std::string_view, dom::element>;

// An object's members in ascending byte order of their names; equal names keep document order.
// `members` is reused from object to object of one level.
const std::vector<Member>& sorted_members(dom::object object, std::vector<Member>& members) {
  members.clear();
  for (dom::key_value_pair member : object) members.emplace_back(member.key, member.value);
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  return members;
}

// score / misscount of a `latest` object: absent for anything but an integer in range; an
// integer outside 0..4294967295 is reported.
std::optional<std::uint32_t> latest_count(dom::object latest, std::string_view field, std::string_view timestamp,
                                          const DiagnosticWriter* diagnostics) {
  dom::element value;
  // simdjson's get returns an error code, so a true condition here and in the checks below means
  // the member is missing or has another type.
  if (latest.at_key(field).get(value)) return std::nullopt;
  if (value.type() != dom::element_type::INT64) return std::nullopt;  // fractions, exponents, above i64
  const std::int64_t n = value.get_int64().value_unsafe();
  // 0 and 4294967295 pass; -1 and 4294967296 fall through to the report and come back as absent,
  // so the entry itself survives without the number.
  if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  if (diagnostics) {
    (*diagnostics)("inf-notebook: ignored latest." + std::string(field) + " at " + std::string(timestamp) +
                   ": inf-notebook entry at " + std::string(timestamp) + " has an invalid " + std::string(field) + ": " +
                   std::to_string(n));
  }
  return std::nullopt;
}

}  // namespace

Expected<SummarySnapshot> read_summary(std::string_view text, const DiagnosticWriter* diagnostics) {
  // The parser owns the memory behind every element and name view used below, so it has to outlive
  // the loops. Whatever the snapshot keeps is copied into strings.
  dom::parser parser;
  dom::element root;
  if (auto code = parser.parse(text.data(), text.size()).get(root)) {
    return Expected<SummarySnapshot>::failure(std::string("Failed to parse summary.json payload: ") +
                                              simdjson::error_message(code));
  }
  dom::object musics;
  dom::object top;
  if (root.get_object().get(top) || top.at_key("musics").get_object().get(musics)) {
    return Expected<SummarySnapshot>::failure("summary.json is missing object field 'musics'.");
  }

  SummarySnapshot snapshot;
  snapshot.titles.reserve(musics.size());
  // One buffer per nesting level: an outer loop is still iterating over its vector while the inner
  // one refills its own, so sharing a buffer would invalidate the outer loop.
  std::vector<Member> title_members, style_members, difficulty_members;
  for (const auto& [raw_title, title_value] : sorted_members(musics, title_members)) {
    const std::string_view title = text::trim_view(raw_title);
    dom::object styles;
    if (title.empty() || title_value.get_object().get(styles)) continue;
    bool title_used = false;
    for (const auto& [style_name, style_value] : sorted_members(styles, style_members)) {
      const auto style = normalize_play_style(style_name);
      dom::object difficulties;
      if (!style || style_value.get_object().get(difficulties)) continue;
      for (const auto& [difficulty_name, record_value] : sorted_members(difficulties, difficulty_members)) {
        const auto difficulty = normalize_difficulty(difficulty_name);
        dom::object record;
        if (!difficulty || record_value.get_object().get(record)) continue;

        std::string_view raw_timestamp;
        bool have_timestamp = false;
        dom::element latest;
        dom::object latest_object;
        bool latest_is_object = false;
        if (!record.at_key("latest").get(latest)) {
          if (latest.is_string()) {
            raw_timestamp = latest.get_string().value_unsafe();
            have_timestamp = true;
          } else if (!latest.get_object().get(latest_object)) {
            latest_is_object = true;
            if (!latest_object.at_key("timestamp").get_string().get(raw_timestamp)) have_timestamp = true;
          }
        }
        // Reached when `latest` is absent, is neither string nor object, or is an object without a
        // text timestamp. A `latest` that has a timestamp of the wrong shape does not fall back;
        // the entry is dropped by the shape check.
        if (!have_timestamp && !record.at_key("latest_timestamp").get_string().get(raw_timestamp)) have_timestamp = true;
        if (!have_timestamp) continue;
        const std::string_view timestamp = text::trim_view(raw_timestamp);
        if (!is_timestamp(timestamp)) continue;

        // The title is stored with its first usable entry, so titles without one take no slot. The
        // entries of a title are added before the next title is visited, which is why the last
        // slot is the right index. Names that differ only before trimming get separate slots with
        // equal text.
        if (!title_used) {
          snapshot.titles.emplace_back(title);
          title_used = true;
        }
        SummaryEntry entry;
        entry.title = static_cast<std::uint32_t>(snapshot.titles.size() - 1);
        entry.play_style = static_cast<std::uint8_t>(play_style_index(*style));
        entry.difficulty = static_cast<std::uint8_t>(difficulty_index(*difficulty));
        entry.timestamp = std::string(timestamp);
        // Counts exist only in the object form; an entry whose `latest` is a plain string keeps
        // both absent.
        if (latest_is_object) {
          entry.score = latest_count(latest_object, "score", timestamp, diagnostics);
          entry.misscount = latest_count(latest_object, "misscount", timestamp, diagnostics);
        }
        snapshot.entries.push_back(std::move(entry));
      }
    }
  }

  // One entry per chart: when two spellings name the same chart, the one visited later wins.
  auto key = [&](const SummaryEntry& e) { return std::tie(snapshot.titles[e.title], e.play_style, e.difficulty); };
  // Stability matters: entries of the same chart stay in visiting order, and the pass below
  // depends on that to find the later one.
  std::stable_sort(snapshot.entries.begin(), snapshot.entries.end(),
                   [&](const SummaryEntry& a, const SummaryEntry& b) { return key(a) < key(b); });
  std::vector<SummaryEntry> unique;
  unique.reserve(snapshot.entries.size());
  for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
    // An entry is dropped when its successor has the same key, so for keys X, X, Y the second X
    // and Y remain. The look-ahead never touches an entry that was already moved out.
    if (i + 1 < snapshot.entries.size() && key(snapshot.entries[i]) == key(snapshot.entries[i + 1])) continue;
    unique.push_back(std::move(snapshot.entries[i]));
  }
  snapshot.entries = std::move(unique);
  return snapshot;
}

// Both snapshots must be sorted and free of duplicates, as read_summary leaves them. Charts found
// only in the baseline produce no change.
std::vector<SummaryChange> diff_summaries(const SummarySnapshot& baseline, const SummarySnapshot& current) {
  std::vector<SummaryChange> changes;
  auto base_key = [&](const SummaryEntry& e) { return std::tie(baseline.titles[e.title], e.play_style, e.difficulty); };
  auto current_key = [&](const SummaryEntry& e) { return std::tie(current.titles[e.title], e.play_style, e.difficulty); };
  // Both are sorted by chart: one merge walk.
  std::size_t b = 0;
  // `b` never moves back: the keys of `current` rise, so baseline entries passed over for one
  // chart cannot match a later one.
  for (const SummaryEntry& entry : current.entries) {
    while (b < baseline.entries.size() && base_key(baseline.entries[b]) < current_key(entry)) ++b;
    // Only the timestamp decides; a different score under the same timestamp is not a change,
    // while an older timestamp is.
    if (b < baseline.entries.size() && base_key(baseline.entries[b]) == current_key(entry) &&
        baseline.entries[b].timestamp == entry.timestamp) {
      continue;
    }
    changes.push_back(SummaryChange{std::string(current.title_of(entry)), kPlayStyles[entry.play_style],
                                    kDifficulties[entry.difficulty], entry.timestamp, entry.score, entry.misscount});
  }
  std::stable_sort(changes.begin(), changes.end(), [](const SummaryChange& x, const SummaryChange& y) {
    // The fixed-width digits make text order equal time order: "20260412-170133" sorts ahead of
    // "20260411-235959". Ties compare the style and difficulty names, not the indexes the
    // snapshots are sorted by.
    if (x.timestamp != y.timestamp) return x.timestamp > y.timestamp;
    return std::tie(x.title, x.play_style, x.difficulty) < std::tie(y.title, y.play_style, y.difficulty);
  });
  return changes;
}

}  // namespace corvana_arena_client_lib::notebook
