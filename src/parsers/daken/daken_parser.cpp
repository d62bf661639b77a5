#include "parsers/daken/daken_parser.hpp"

#include "parsers/daken/field_text.hpp"
#include "parsers/file_text.hpp"
#include "text/unicode.hpp"
#include "watchers/path_key.hpp"

#include <system_error>

namespace corvana_arena_client_lib {

namespace {

constexpr const char* kSource = "inf_daken_counter";

}  // namespace

Expected<TodayUpdateRead> read_today_update(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return TodayUpdateRead{};
  auto content = read_utf8_file(path);
  if (!content) return Expected<TodayUpdateRead>::failure(content.error());
  return parse_today_update(content.value());
}

Expected<TodayUpdateRead> parse_today_update(std::string_view text) {
  auto items = daken::split_items(text);
  if (!items) {
    return Expected<TodayUpdateRead>::failure("inf_daken_counter today_update.xml is missing a closing </item> tag.");
  }
  TodayUpdateRead read;
  read.items.reserve(items->size());
  for (std::string_view item : *items) {
    auto parsed = daken::parse_item(item);
    if (parsed) {
      read.items.push_back(std::move(parsed).value());
    } else {
      read.skipped.push_back(parsed.error());
    }
  }
  return read;
}

DakenParser::DakenParser(const SourcePathsConfig& paths, DiagnosticWriter diagnostics)
    : file_path_(text::trim(paths.daken_today_update_xml)),
      file_key_(normalize_path_key(file_path_)),
      diagnostics_(std::move(diagnostics)) {
  // Everything already in the file was played before this start; a failed read starts empty.
  auto initial = read_today_update(file_path_);
  if (initial) {
    for (const auto& item : initial.value().items) seen_.insert(item.key);
  }
}

ParseOutcome DakenParser::parse_change(const std::filesystem::path& changed_path) {
  const auto size = changed_file_size(changed_path);
  if (!size) return ParseFailure{size.error()};

  ParserOutput output;
  output.source = SourceType::DakenCounter;
  output.file_size_bytes = size.value();
  if (normalize_path_key(changed_path) != file_key_) {
    output.file_path = path_text(changed_path);
    return output;
  }

  auto read = read_today_update(file_path_);
  if (!read) return ParseFailure{read.error()};
  for (const std::string& failure : read.value().skipped) {
    diagnostics_(std::string(kSource) + ": skipped item: " + failure);
  }

  auto& items = read.value().items;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (!seen_.contains(it->key)) output.observations.push_back(it->observation);
  }
  seen_.clear();
  for (auto& item : items) seen_.insert(std::move(item.key));

  output.file_path = path_text(file_path_);
  return output;
}

}  // namespace corvana_arena_client_lib
