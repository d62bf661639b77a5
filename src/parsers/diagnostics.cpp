#include "parsers/diagnostics.hpp"

#include <cstdio>

namespace corvana_arena_client_lib {

void write_stderr_line(const std::string& line) {
  // One write per line, so lines from different threads do not interleave.
  std::string text = line;
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvana_arena_client_lib
