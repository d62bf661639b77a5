#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

#include "shell/capture_files.hpp"

namespace corvana_arena_client_lib {

// The page's only downloads are its PNG captures (scenario mode): each one is written to the
// capture folder (capture_directory with $CORVANA_CAPTURE_DIR), replacing a file of the same
// name, and reported on stderr.
void save_captures_of(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace corvana_arena_client_lib
