/*
 * Chooses and builds the parser for a configured source; a source other than DakenCounter gets the
 * notebook parser.
 */
#include "parsers/result_parser.hpp"

#include "parsers/daken/daken_parser.hpp"
#include "parsers/notebook/notebook_parser.hpp"

namespace corvana_arena_client_lib {

// The returned factory holds its own share of the chart master, so it may outlive the caller's
// pointer and be called repeatedly.
ParserFactory make_parser_factory(std::shared_ptr<const std::string> chart_master) {
  return [chart_master = std::move(chart_master)](SourceType source, const SourcePathsConfig& paths,
                                                  const ParserRuntime& runtime) -> std::unique_ptr<ResultParser> {
    if (source == SourceType::DakenCounter) return std::make_unique<DakenParser>(paths, runtime);
    NotebookParserOptions options;
    options.chart_master = chart_master;
    options.runtime = runtime;
    return std::make_unique<NotebookParser>(paths, std::move(options));
  };
}

std::unique_ptr<ResultParser> create_result_parser(SourceType source, const SourcePathsConfig& paths,
                                                   const ParserRuntime& runtime) {
  // Built once, on the first call, and reused; the null master is passed on to each notebook
  // parser.
  static const ParserFactory with_embedded_master = make_parser_factory(nullptr);
  return with_embedded_master(source, paths, runtime);
}

}  // namespace corvana_arena_client_lib
