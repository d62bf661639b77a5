#pragma once

// Installs a verified update package.
//
// Linux (package_install.cpp): the package is the new executable. It is written to a temporary
// file next to the target (".<name>.update-XXXXXX"), made executable and renamed over the target,
// so the target is either the old or the new program, never a partial one. A symbolic link at the
// target is followed: the file it names is replaced and the link kept. The temporary file is
// locked while it is written, so that a start-up finding one unlocked knows its writer is gone.
//
// Windows (package_install_win32.cpp): the package is the signed installer,
// CorvanaDadir-<version>-setup.exe. It is written under the app's data folder (updates\, a name
// of ours), held open against changes, compared with the verified bytes, and run silently (/S)
// into the target's folder; the installer moves a running program aside itself. The installed
// program is corvana-dadir.exe in that folder.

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

// The running program. Linux: /proc/self/exe resolved to the real file; $APPIMAGE is taken in its
// place only when it resolves to that same file, so that the environment cannot name another file.
// Windows: the program's module file.
std::filesystem::path running_executable();

// Installs the verified package for the program at `target` and answers the program to start
// afterwards (Linux: `target`; Windows: the installed corvana-dadir.exe). Throws InstallError with
// a readable reason; on failure the installed program is left as it was.
std::filesystem::path install_update(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

#ifndef _WIN32
// Throws InstallError with a readable reason; the target is left untouched on failure.
// `before_rename` is called with the complete temporary file just before it is renamed over the
// target (the tests stop a process there).
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(const std::filesystem::path& temporary)>& before_rename = {});
#else
// Where installers are written before they run: %LOCALAPPDATA%\com.corvana.arena.client\updates.
std::filesystem::path installer_folder();

// Writes `installer` into `folder` under a name of ours and runs it silently into
// `install_folder`, waiting for it to end; the file is removed afterwards. Throws InstallError when
// it cannot be written or started, or when it ends with a status other than 0.
void run_installer(const std::filesystem::path& folder, std::span<const std::uint8_t> installer,
                   const std::filesystem::path& install_folder);
#endif

// Removes what an install killed midway left behind. Linux: beside `target` (after following a
// link there), regular files named like its temporary files, owned by this user and not locked by
// a running install. Windows: installers in installer_folder() that no install is running.
// Answers the files removed; failures are skipped (nothing here is needed to run).
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& target);

// Starts `program` with `args` (argv[1..]) and this process's environment, not waiting for it.
// Throws InstallError when it cannot be started.
void start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace corvana_arena_client_lib::package_install
