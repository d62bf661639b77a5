// Notebook files: any bytes as records/summary.json (read, then compared with itself and with
// nothing) and as export/recent.json.
#include "parsers/notebook/recent_index.hpp"
#include "parsers/notebook/summary_snapshot.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nb = corvana_arena_client_lib::notebook;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const corvana_arena_client_lib::DiagnosticWriter quiet = [](const std::string&) {};
  auto summary = nb::read_summary(text, &quiet);
  if (summary) {
    const auto& s = summary.value();
    if (!nb::diff_summaries(s, s).empty()) std::abort();
    if (nb::diff_summaries(nb::SummarySnapshot{}, s).size() != s.entries.size()) std::abort();
  }
  auto recent = nb::read_recent(text, quiet);
  (void)recent;
  return 0;
}
