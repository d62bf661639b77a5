#include "parsers/result_parser.hpp"

#include "watchers/path_key.hpp"

#include <system_error>

namespace corvana_arena_client_lib {

namespace {

// Reports every change of a target as an envelope without plays; the sources' own parsers
// replace it source by source.
class EnvelopeOnlyParser final : public ResultParser {
 public:
  explicit EnvelopeOnlyParser(SourceType source) : source_(source) {}

  ParseOutcome parse_change(const std::filesystem::path& changed_path) override {
    std::error_code ec;
    auto size = std::filesystem::file_size(changed_path, ec);
    ParserOutput output;
    output.source = source_;
    output.file_path = path_text(changed_path);
    output.file_size_bytes = ec ? 0 : size;
    return output;
  }

 private:
  SourceType source_;
};

}  // namespace

std::unique_ptr<ResultParser> create_result_parser(SourceType source, const SourcePathsConfig&) {
  return std::make_unique<EnvelopeOnlyParser>(source);
}

}  // namespace corvana_arena_client_lib
