// Installing an update on Windows: the verified installer runs silently into the program's folder.

#include <windows.h>

#include <cstring>
#include <system_error>

#include "paths.hpp"
#include "update/package_install.hpp"

namespace corvana_arena_client_lib::package_install {

namespace fs = std::filesystem;

namespace {

// Installers are written as CorvanaDadir-update-<process>-<tick>-setup.exe.
constexpr std::wstring_view kInstallerPrefix = L"CorvanaDadir-update-";
// run_installer builds names from this prefix and suffix and is_installer_name recognises them by
// the same parts. After a change here, leftovers already on disk under the former names would no
// longer be removed.
constexpr std::wstring_view kInstallerSuffix = L"-setup.exe";
// What the installer installs and what is started afterwards.
constexpr wchar_t kProgramName[] = L"corvana-dadir.exe";

// fs::path converts UTF-16 to UTF-8. The result is char8_t text, copied byte for byte into the
// narrow string that exception messages take.
std::string utf8(const std::wstring& text) {
  const std::u8string converted = fs::path(text).u8string();
  return std::string(converted.begin(), converted.end());
}

std::string utf8(const fs::path& path) { return utf8(path.wstring()); }

std::string system_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

[[noreturn]] void fail(const std::string& what, DWORD error) { throw InstallError(what + ": " + system_text(error)); }

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  HANDLE get() const { return handle_; }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, other Win32 calls as null, so both count
  // as no handle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closing when nothing is held counts as success. The reset lets callers close early, before
  // deleting the file, without the destructor closing the handle a second time.
  bool close() {
    const bool closed = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// An argument as the program's arguments came (UTF-8 when it is valid UTF-8, else the system's
// code page, which a narrow argv is in).
std::wstring wide_argument(const std::string& text) {
  if (text.empty()) return {};
  for (const UINT code_page : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    // The strict flag makes the fallback work: invalid UTF-8 then yields size 0 and the loop moves
    // on to the code page. A lone byte 0xE9, for example, fails as UTF-8 and is read in the code
    // page instead.
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    // This first call has no output buffer and just measures. The length is passed explicitly, so
    // no terminator is counted and the size fits the string exactly.
    const int size = MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) continue;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
  }
  return {};
}

// Appends `argument` so that the C runtime's parsing of the command line gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument must be written as a pair of quotes, or it would vanish from the command
  // line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (auto it = argument.begin();; ++it) {
    // Backslashes are counted before being written because their meaning depends on what follows:
    // the C runtime treats them as escapes only in front of a quote.
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // One backslash before a quote becomes three: two stand for the backslash and the third
      // escapes the quote. A quote with none before it gets one.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      // With no quote after them, backslashes are literal, as in C:\My Apps.
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// The command line is taken by value because CreateProcessW may write into the buffer. The child
// inherits no handles from this process. Both handles in the result belong to the caller, who has
// to close them.
PROCESS_INFORMATION start(const fs::path& program, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is named by its full path: nothing on the search path is run in its place.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fail("could not start " + utf8(program), GetLastError());
  }
  return process;
}

void write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // CREATE_NEW fails if the name exists, so an existing file is not written into. The share mode
  // of 0 keeps others from opening the file during the write.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) fail("could not create " + utf8(path), GetLastError());
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
    // takes three full writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    // A write of zero bytes counts as failure, since the loop would otherwise make no progress.
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      fail("could not write " + utf8(path), GetLastError());
    }
    bytes = bytes.subspan(written);
  }
  // Closing explicitly reports a late error. The write handle also has to be gone before
  // run_installer reopens the file, because that open shares reading alone and conflicts with a
  // writer.
  if (!FlushFileBuffers(file.get()) || !file.close()) fail("could not write " + utf8(path), GetLastError());
}

// Whether the open file holds exactly `bytes`.
bool holds(HANDLE file, std::span<const std::uint8_t> bytes) {
  // Comparing sizes first rejects a file that begins with the right bytes but has more after them.
  // Reading starts at the handle's current position, so the handle must be freshly opened.
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) return false;
  std::vector<std::uint8_t> chunk(1u << 16);
  while (!bytes.empty()) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), chunk.size()));
    if (!ReadFile(file, chunk.data(), wanted, &read, nullptr) || read == 0) return false;
    if (std::memcmp(chunk.data(), bytes.data(), read) != 0) return false;
    bytes = bytes.subspan(read);
  }
  return true;
}

// The strict size comparison requires something between prefix and suffix:
// "CorvanaDadir-update-12-3456-setup.exe" matches, "CorvanaDadir-update--setup.exe" does not.
bool is_installer_name(const std::wstring& name) {
  return name.size() > kInstallerPrefix.size() + kInstallerSuffix.size() && name.starts_with(kInstallerPrefix) &&
         name.ends_with(kInstallerSuffix);
}

}  // namespace

fs::path running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) fail("the running program could not be located", GetLastError());
    // When the path does not fit, the call truncates it and returns the buffer's size. A length
    // equal to the size therefore means trying again with 520 characters, then 1040.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

fs::path installer_folder() {
  const auto data = app_local_data_dir();
  if (!data) throw InstallError("the app's data folder is not known: " + data.error());
  return data.value() / "updates";
}

void run_installer(const fs::path& folder, std::span<const std::uint8_t> installer, const fs::path& install_folder) {
  if (installer.empty()) throw InstallError("the update package is empty");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw InstallError("could not create " + utf8(folder) + ": " + error.message());
  // The process id separates instances running at once, the tick count separate attempts of one
  // process. Should two names still clash, CREATE_NEW makes the write fail.
  const fs::path path = folder / (std::wstring(kInstallerPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount64()) + std::wstring(kInstallerSuffix));
  write_new_file(path, installer);
  DWORD exit_code = 0;
  {
    // Open for reading and shared for reading only until the installer has ended: nothing can
    // change the file meanwhile, and what runs is compared with the verified bytes first.
    FileHandle held(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.valid()) {
      // Saved first, because DeleteFileW may change the last error.
      const DWORD failure = GetLastError();
      DeleteFileW(path.c_str());
      fail("could not open " + utf8(path), failure);
    }
    if (!holds(held.get(), installer)) {
      // held does not share deletion, so DeleteFileW would fail while it is open.
      held.close();
      DeleteFileW(path.c_str());
      throw InstallError(utf8(path) + " does not hold the verified installer");
    }
    // Silent, into the program's folder (/D= is last and unquoted, as NSIS wants it).
    std::wstring command_line;
    // The quoted path becomes the installer's argv[0], even though CreateProcessW is also given
    // the program separately.
    append_quoted(command_line, path.wstring());
    command_line += L" /S /D=" + install_folder.wstring();
    PROCESS_INFORMATION process{};
    try {
      process = start(path, command_line);
    } catch (...) {
      held.close();
      DeleteFileW(path.c_str());
      throw;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // If the status cannot be read it becomes a non-zero value, so the install is reported as
    // failed, not taken as done.
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = static_cast<DWORD>(-1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The block above has ended and released held, which would otherwise prevent the deletion.
  DeleteFileW(path.c_str());
  if (exit_code != 0) {
    throw InstallError("the installer ended with status " + std::to_string(exit_code) +
                       (exit_code == 2 ? " (a file in " + utf8(install_folder) + " could not be written)" : ""));
  }
}

fs::path install_update(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (target.empty() || !target.has_parent_path()) throw InstallError("no program to replace");
  const fs::path folder = target.parent_path();
  run_installer(installer_folder(), bytes, folder);
  // Of the target only the folder counts. The program to start next has the fixed name even if the
  // target's file was called something else.
  return folder / kProgramName;
}

// The target plays no part, because install_update writes its installers to installer_folder()
// whichever program it is for.
std::vector<fs::path> remove_stale_temporaries(const fs::path&) {
  std::vector<fs::path> removed;
  fs::path folder;
  try {
    folder = installer_folder();
  } catch (const InstallError&) {
    return removed;
  }
  std::error_code error;
  // A folder that does not exist sets error, so the loop is skipped and the result is empty.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_installer_name(it->path().filename().wstring())) continue;
    // An installer still running (another instance's install) cannot be deleted and stays.
    if (DeleteFileW(it->path().c_str())) removed.push_back(it->path());
  }
  return removed;
}

void start_program(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring command_line;
  // The program's path goes first because the started process sees it as argv[0]; args follow from
  // argv[1].
  append_quoted(command_line, program.wstring());
  for (const auto& arg : args) append_quoted(command_line, wide_argument(arg));
  const PROCESS_INFORMATION process = start(program, command_line);
  // Closing the handles does not end the program; it gives up this process's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace corvana_arena_client_lib::package_install
