#pragma once

// The keystroke counter's parser: reports each play of today_update.xml once, newest first.

#include "core/expected.hpp"
#include "parsers/daken/daken_item.hpp"
#include "parsers/diagnostics.hpp"
#include "parsers/result_parser.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace corvana_arena_client_lib {

struct TodayUpdateRead {
  std::vector<daken::ParsedItem> items;  // file order
  std::vector<std::string> skipped;      // failure texts of items that could not be parsed
};

// Reads the whole file. A missing file is no items; a file that cannot be read, is not UTF-8 or
// has an unterminated <item> is a failure. An item whose own fields fail is skipped: the tool
// writes "?" for an unknown miss count, and such an item must not block every later play.
Expected<TodayUpdateRead> read_today_update(const std::filesystem::path& path);

// The same for the file's text, already known to be UTF-8.
Expected<TodayUpdateRead> parse_today_update(std::string_view text);

class DakenParser final : public ResultParser {
 public:
  explicit DakenParser(const SourcePathsConfig& paths, DiagnosticWriter diagnostics = write_stderr_line);
  ParseOutcome parse_change(const std::filesystem::path& changed_path) override;

 private:
  std::filesystem::path file_path_;
  std::string file_key_;
  std::unordered_set<std::string> seen_;
  DiagnosticWriter diagnostics_;
};

}  // namespace corvana_arena_client_lib
