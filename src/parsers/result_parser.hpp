#pragma once

// The interface between the watcher and the parser of the configured source. A parser is created
// on the watcher thread when it starts (creation never fails) and used only there.

#include "core/records.hpp"
#include "parsers/parser_runtime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace corvana_arena_client_lib {

struct IgnoreChange {};
struct ParseFailure {
  std::string message;
  // The file the failure is about, for failures that no notification caused (from on_idle).
  std::string file_path = {};
};

// Exactly one of: ignore the change (no event), a failure text, or the parser-output envelope.
using ParseOutcome = std::variant<IgnoreChange, ParseFailure, ParserOutput>;

class ResultParser {
 public:
  virtual ~ResultParser() = default;
  virtual ParseOutcome parse_change(const std::filesystem::path& changed_path) = 0;
  // The watcher's turn for what waits on time rather than on a notification: a file that stays
  // half written past its bound, or plays held back for a second file. Called after every
  // notification and at least once per notification wait; cheap when nothing is due.
  virtual ParseOutcome on_idle() { return IgnoreChange{}; }
};

using ParserFactory =
    std::function<std::unique_ptr<ResultParser>(SourceType, const SourcePathsConfig&, const ParserRuntime&)>;

// The parsers of each source: the keystroke counter's, and the notebook's with its chart
// catalogue built from `chart_master` (null: the snapshot compiled into the program).
ParserFactory make_parser_factory(std::shared_ptr<const std::string> chart_master);

// make_parser_factory with the compiled-in snapshot.
std::unique_ptr<ResultParser> create_result_parser(SourceType source, const SourcePathsConfig& paths,
                                                   const ParserRuntime& runtime);

}  // namespace corvana_arena_client_lib
