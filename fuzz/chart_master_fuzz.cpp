// Chart catalogue loader: any bytes as a chart master snapshot, then look-ups.
#include "parsers/catalog/alias_catalog.hpp"
#include "parsers/catalog/chart_vocabulary.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lib = corvana_arena_client_lib;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  auto catalog = lib::load_alias_catalog(bytes, [&](const std::string&) { ++lines; });
  // One snapshot may cause at most one diagnostic line, and that line must mean the whole snapshot
  // was refused: titles or charts beside it abort the run.
  if (lines > 1) std::abort();
  if (lines == 1 && (catalog.title_entry_count() != 0 || catalog.chart_count() != 0)) std::abort();
  // substr shortens the count to what is there, so inputs under 32 bytes, empty ones included, are
  // probed whole.
  const std::string_view probe = bytes.substr(0, 32);
  if (auto key = catalog.resolve_title(probe)) (void)catalog.contains_chart("SP", "ANOTHER", *key);
  (void)lib::normalize_difficulty(probe);
  (void)lib::normalize_play_style(probe);
  return 0;
}
