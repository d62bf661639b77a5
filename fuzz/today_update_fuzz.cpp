// today_update.xml reader: any bytes for the whole-document check, then any UTF-8 text for
// items, fields, references and numbers, parsed afresh and through the item cache alike.
#include "parsers/daken/daken_parser.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lib = corvana_arena_client_lib;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A file caught mid-write is judged before anything checks its bytes.
  const auto state = lib::today_update_document_state(text);
  if (state == lib::DocumentState::Empty && text.find('<') != std::string_view::npos) std::abort();
  // The reader refuses other bytes before scanning.
  if (!simdjson::validate_utf8(text.data(), text.size())) return 0;
  auto read = lib::parse_today_update(text);
  if (!read) return 0;
  for (const auto& item : read.value().items) {
    const auto& o = item.observation;
    if (o.title.empty() || o.title != o.title_search_key || !o.play_style) std::abort();
  }
  // Kept items give the same read, also on a second pass over the same text.
  lib::ItemCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    auto kept = lib::parse_today_update(text, &cache);
    if (!kept || kept.value().items.size() != read.value().items.size() || kept.value().skipped != read.value().skipped) std::abort();
    for (std::size_t i = 0; i < kept.value().items.size(); ++i) {
      if (kept.value().items[i].key != read.value().items[i].key) std::abort();
    }
  }
  return 0;
}
