#pragma once

#include <filesystem>
#include <string>

namespace corvana_arena_client_lib {

// The folder the page's downloads (its PNG captures) land in: `configured` (the
// CORVANA_CAPTURE_DIR environment variable) when set and not blank, else "captures" inside the
// app's data folder.
std::filesystem::path capture_directory(const std::filesystem::path& data_dir, const char* configured);

// A file name the page offered, reduced to a plain name inside the capture folder: no folders,
// no leading dots, only letters, digits, ".", "_" and "-", ending in ".png".
std::string capture_file_name(const std::string& suggested);

}  // namespace corvana_arena_client_lib
