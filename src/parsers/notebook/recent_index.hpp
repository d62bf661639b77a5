#pragma once

// export/recent.json: the notebook tool's recent plays with score and miss count, indexed by
// their timestamp.

#include "core/expected.hpp"
#include "parsers/diagnostics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvana_arena_client_lib::notebook {

struct RecentEntry {
  std::string music;                                 // trimmed
  std::string difficulty_text;                       // trimmed, as written
  std::optional<std::string_view> difficulty_name;   // normalize_difficulty of it
  std::uint32_t score = 0;
  std::uint32_t misscount = 0;
};

// Timestamp to the entries carrying it, in file order.
using RecentIndex = std::unordered_map<std::string, std::vector<RecentEntry>>;

// Parses the file's text. Only a document that is not JSON, not an object, or whose `list` is not
// an array or is given twice fails ("Failed to parse export/recent.json payload: {error}"). An
// entry with a bad timestamp, number or member is skipped with a diagnostic line: the tool writes
// null members for songs it did not recognise, and one such entry must not hide the others.
Expected<RecentIndex> read_recent(std::string_view text, const DiagnosticWriter& diagnostics);

}  // namespace corvana_arena_client_lib::notebook
