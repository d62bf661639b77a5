#pragma once

// records/summary.json: the latest play the notebook tool recorded for every chart, and the
// difference between two readings of it.

#include "core/expected.hpp"
#include "parsers/diagnostics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib::notebook {

struct SummaryEntry {
  std::uint32_t title = 0;       // index into SummarySnapshot::titles
  std::uint8_t play_style = 0;   // chart_vocabulary index
  std::uint8_t difficulty = 0;   // chart_vocabulary index
  std::string timestamp;
  std::optional<std::uint32_t> score;
  std::optional<std::uint32_t> misscount;
};

// Entries sorted by (title, play style, difficulty), one per chart.
struct SummarySnapshot {
  std::vector<std::string> titles;  // trimmed
  std::vector<SummaryEntry> entries;

  std::string_view title_of(const SummaryEntry& e) const { return titles[e.title]; }
  bool empty() const { return entries.empty(); }
};

// Parses the file's text. The failure texts are "Failed to parse summary.json payload: {error}"
// and "summary.json is missing object field 'musics'.". Out-of-range `latest` numbers are written
// to `diagnostics` when one is given.
Expected<SummarySnapshot> read_summary(std::string_view text, const DiagnosticWriter* diagnostics);

struct SummaryChange {
  std::string title;
  std::string_view play_style;
  std::string_view difficulty;
  std::string timestamp;
  std::optional<std::uint32_t> score;
  std::optional<std::uint32_t> misscount;
};

// Charts of `current` that are new or whose timestamp differs from `baseline`, newest first;
// ties by title, play style, difficulty (bytes, ascending).
std::vector<SummaryChange> diff_summaries(const SummarySnapshot& baseline, const SummarySnapshot& current);

}  // namespace corvana_arena_client_lib::notebook
