#pragma once

// Installs an update on Linux: the package is the new executable. It is written to a temporary
// file next to the target, made executable and renamed over the target, so the target is either
// the old or the new program, never a partial one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace corvana_arena_client_lib::package_install {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running program: the AppImage file when run as one ($APPIMAGE), otherwise /proc/self/exe
// resolved to the real file.
std::filesystem::path running_executable();

// Throws InstallError with a readable reason; the target is left untouched on failure.
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace corvana_arena_client_lib::package_install
