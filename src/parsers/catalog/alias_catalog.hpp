#pragma once

// The chart catalogue built from the chart master snapshot: titles and their alternative
// spellings to search keys, and the set of known charts.

#include "parsers/diagnostics.hpp"

#include <cstdint>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvana_arena_client_lib {

class AliasCatalog {
 public:
  AliasCatalog() = default;
  // Move-only: both maps hold views of texts owned by `texts_`.
  AliasCatalog(AliasCatalog&&) = default;
  AliasCatalog& operator=(AliasCatalog&&) = default;
  AliasCatalog(const AliasCatalog&) = delete;
  AliasCatalog& operator=(const AliasCatalog&) = delete;

  // The search key of a chart title or alias (trimmed, exact and case-sensitive), or nothing.
  std::optional<std::string> resolve_title(std::string_view title) const;
  // Whether the chart (canonical play style and difficulty names, search key) is known.
  bool contains_chart(std::string_view play_style, std::string_view difficulty, std::string_view title_search_key) const;

  std::size_t title_entry_count() const { return titles_.size(); }
  std::size_t chart_count() const { return chart_count_; }

 private:
  friend AliasCatalog load_alias_catalog(std::string_view, const DiagnosticWriter&);

  // Copies of the document's texts, in blocks that never move, so the maps can hold views.
  class TextStore {
   public:
    std::string_view keep(std::string_view text);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t left_ = 0;
    char* next_ = nullptr;
  };

  TextStore texts_;
  // Search key to a bit per (play style, difficulty): bit = style * 5 + difficulty.
  std::unordered_map<std::string_view, std::uint16_t> charts_;
  // Title or alias to its key.
  std::unordered_map<std::string_view, std::string_view> titles_;
  std::size_t chart_count_ = 0;
};

// Builds the catalogue from the snapshot's bytes. Never fails: an unreadable document writes
// one diagnostic line and gives an empty catalogue.
AliasCatalog load_alias_catalog(std::string_view document, const DiagnosticWriter& diagnostics = write_stderr_line);

}  // namespace corvana_arena_client_lib
