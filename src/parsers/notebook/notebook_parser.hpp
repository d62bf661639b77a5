#pragma once

// The result notebook's parser: a change of records/summary.json is compared with the previous
// summary; each chart played since is looked up in export/recent.json for its score and miss
// count and in the chart catalogue for its search key. The tool writes export/recent.json a
// moment after the summary, so a chart whose entry is not there yet is held back until the file
// catches up, within a bound.

#include "parsers/catalog/alias_catalog.hpp"
#include "parsers/diagnostics.hpp"
#include "parsers/file_text.hpp"
#include "parsers/notebook/recent_index.hpp"
#include "parsers/notebook/summary_snapshot.hpp"
#include "parsers/result_parser.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace corvana_arena_client_lib {

struct NotebookParserOptions {
  std::shared_ptr<const std::string> chart_master;  // null: the snapshot compiled into the program
  ParserRuntime runtime;
  DiagnosticWriter diagnostics = write_stderr_line;
};

// How long the tool is given to finish writing its files.
inline constexpr std::chrono::milliseconds kSummarySettleWait{120};
inline constexpr std::chrono::milliseconds kReparseWait{80};
inline constexpr int kParseAttempts = 3;
// How long a changed chart waits for its export/recent.json entry before it is reported without.
inline constexpr std::chrono::milliseconds kRecentCatchUpBound{10'000};
// How often a summary that does not read whole at the start is read again without a write. Its
// first whole version is the baseline however long that takes; only a summary gone missing
// meanwhile ends the wait (no summary: every chart of the first one is new).
inline constexpr std::chrono::milliseconds kBaselineBound{2'000};

class NotebookParser final : public ResultParser {
 public:
  explicit NotebookParser(const SourcePathsConfig& paths, NotebookParserOptions options = {});
  ParseOutcome parse_change(const std::filesystem::path& changed_path) override;
  ParseOutcome on_idle() override;

  // Charts waiting for their export/recent.json entry.
  std::size_t pending_count() const { return pending_.size(); }

 private:
  struct RecentRead;
  struct SummaryRead;
  struct Pending {
    notebook::SummaryChange change;
    std::string key;
    ParserRuntime::Clock::time_point deadline;
  };
  struct Resolution;

  RecentRead read_recent_index() const;
  SummaryRead read_summary_once(bool with_diagnostics, bool skip_known) const;
  void remember_baseline_version(const SummaryRead& read);
  std::optional<std::string> resolve_key(const notebook::SummaryChange& change) const;
  void settle_pending(const notebook::RecentIndex& index, std::vector<Resolution>& out);
  void report(const std::vector<Resolution>& resolutions, const char* closing, ParserOutput& output) const;

  NotebookParserOptions options_;
  AliasCatalog catalog_;
  std::filesystem::path summary_path_;
  std::filesystem::path recent_path_;
  std::string summary_key_;
  std::string recent_key_;
  notebook::SummarySnapshot baseline_;
  // The summary version the baseline was read from: its stamp when that alone identifies it,
  // and its content's fingerprint.
  std::optional<FileStamp> baseline_stamp_;
  std::optional<std::size_t> baseline_fingerprint_;
  // Set while the summary has not read whole since the start: its first whole read is the
  // baseline, reported as nothing.
  std::optional<ParserRuntime::Clock::time_point> baseline_pending_since_;
  std::vector<Pending> pending_;  // in the order of the changes
};

}  // namespace corvana_arena_client_lib
