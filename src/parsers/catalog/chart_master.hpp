#pragma once

// The chart master snapshot supplied with the program (compiled in), or another one read at
// start-up in its place.

#include "core/expected.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// The snapshot compiled into this build.
std::string_view embedded_chart_master();

// Reads a snapshot file to use instead of the compiled-in one; its content is checked only when
// a catalogue is built from it.
Expected<std::shared_ptr<const std::string>> read_chart_master_file(const std::filesystem::path& path);

}  // namespace corvana_arena_client_lib
