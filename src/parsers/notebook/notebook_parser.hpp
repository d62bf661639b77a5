#pragma once

// The result notebook's parser: a change of records/summary.json is compared with the previous
// summary; each chart played since is looked up in export/recent.json for its score and miss
// count and in the chart catalogue for its search key.

#include "parsers/catalog/alias_catalog.hpp"
#include "parsers/diagnostics.hpp"
#include "parsers/notebook/recent_index.hpp"
#include "parsers/notebook/summary_snapshot.hpp"
#include "parsers/result_parser.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvana_arena_client_lib {

// Blocks the calling thread; tests pass one that returns at once or changes files instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_for_real(std::chrono::milliseconds duration);

struct NotebookParserOptions {
  std::shared_ptr<const std::string> chart_master;  // null: the snapshot compiled into the program
  Sleeper sleep = sleep_for_real;
  DiagnosticWriter diagnostics = write_stderr_line;
};

// How long the tool is given to finish writing its files.
inline constexpr std::chrono::milliseconds kSummarySettleWait{120};
inline constexpr std::chrono::milliseconds kReparseWait{80};
inline constexpr std::chrono::milliseconds kRecentRetryWait{120};
inline constexpr int kParseAttempts = 3;
inline constexpr int kExtraRecentReads = 2;

class NotebookParser final : public ResultParser {
 public:
  explicit NotebookParser(const SourcePathsConfig& paths, NotebookParserOptions options = {});
  ParseOutcome parse_change(const std::filesystem::path& changed_path) override;

 private:
  struct RecentRead;
  RecentRead read_recent_index() const;

  NotebookParserOptions options_;
  AliasCatalog catalog_;
  std::filesystem::path summary_path_;
  std::filesystem::path recent_path_;
  std::string summary_key_;
  notebook::SummarySnapshot baseline_;
};

}  // namespace corvana_arena_client_lib
