#pragma once

// Installs an update on Linux: the package is the new executable. It is written to a temporary
// file next to the target (".<name>.update-XXXXXX"), made executable and renamed over the target,
// so the target is either the old or the new program, never a partial one. A symbolic link at the
// target is followed: the file it names is replaced and the link kept. The temporary file is
// locked while it is written, so that a start-up finding one unlocked knows its writer is gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvana_arena_client_lib::package_install {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running program: /proc/self/exe resolved to the real file. $APPIMAGE is taken in its place
// only when it resolves to that same file, so that the environment cannot name another file.
std::filesystem::path running_executable();

// Throws InstallError with a readable reason; the target is left untouched on failure.
// `before_rename` is called with the complete temporary file just before it is renamed over the
// target (the tests stop a process there).
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(const std::filesystem::path& temporary)>& before_rename = {});

// Removes what an install killed midway left beside `target` (after following a link there): regular
// files named like its temporary files, owned by this user and not locked by a running install.
// Answers the files removed; failures are skipped (nothing here is needed to run).
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& target);

// Starts `program` with `args` (argv[1..]) and this process's environment, not waiting for it.
// Throws InstallError when it cannot be started.
void start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace corvana_arena_client_lib::package_install
