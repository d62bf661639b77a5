// today_update.xml reader: any UTF-8 text, items, fields, references and numbers.
#include "parsers/daken/daken_parser.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader refuses other bytes before scanning.
  if (!simdjson::validate_utf8(text.data(), text.size())) return 0;
  auto read = corvana_arena_client_lib::parse_today_update(text);
  if (!read) return 0;
  for (const auto& item : read.value().items) {
    const auto& o = item.observation;
    if (o.title.empty() || o.title != o.title_search_key || !o.play_style) std::abort();
  }
  return 0;
}
