#pragma once

#include <functional>
#include <string>

namespace corvana_arena_client_lib {

// Receives the parsers' developer diagnostics, one line each without its line break.
using DiagnosticWriter = std::function<void(const std::string& line)>;

// Writes the line and a line break to standard error.
void write_stderr_line(const std::string& line);

}  // namespace corvana_arena_client_lib
