#pragma once

#include <filesystem>
#include <string>

#include <webkit2/webkit2.h>

namespace corvana_arena_client_lib {

// The folder downloads of the page land in: $CORVANA_CAPTURE_DIR when set and not blank, else
// "captures" inside the app's data folder.
std::filesystem::path capture_directory(const std::filesystem::path& data_dir);

// A file name the page offered, reduced to a plain name inside the capture folder: no folders,
// no leading dots, only letters, digits, ".", "_" and "-", ending in ".png".
std::string capture_file_name(const std::string& suggested);

// The page's only downloads are its PNG captures (scenario mode): each one is written to
// `directory`, replacing a file of the same name, and reported on stderr.
void save_downloads_to(WebKitWebContext* context, const std::filesystem::path& directory);

}  // namespace corvana_arena_client_lib
