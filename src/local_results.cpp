#include "local_results.hpp"

#include "core/path_key.hpp"
#include "paths.hpp"
#include "text/unicode.hpp"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

std::string sanitize_file_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ascii_alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out.push_back(ascii_alnum ? static_cast<char>(c) : '-');
    // One "-" per character, whatever its encoded length: skip UTF-8 continuation bytes.
    ++i;
    if (c >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "result";
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

namespace {

std::string reason(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// CRLF pairs become LF; a lone CR stays.
std::string to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

#ifdef _WIN32
std::error_code last_error(DWORD err = ::GetLastError()) {
  return std::error_code(static_cast<int>(err), std::system_category());
}

// Writes and flushes to disk, so the move that follows never exposes a partial file.
std::error_code write_file(const fs::path& path, std::string_view content) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, content.data() + written, chunk, &n, nullptr)) {
      const auto err = last_error();
      ::CloseHandle(file);
      return err;
    }
    written += n;
  }
  // The handle is closed whatever the flush says; the first failure is the one reported.
  const DWORD flushed = ::FlushFileBuffers(file) ? ERROR_SUCCESS : ::GetLastError();
  const DWORD closed = ::CloseHandle(file) ? ERROR_SUCCESS : ::GetLastError();
  if (flushed != ERROR_SUCCESS) return last_error(flushed);
  if (closed != ERROR_SUCCESS) return last_error(closed);
  return {};
}

// Another program (a viewer, a virus scanner, a backup) may hold the earlier file for a moment.
constexpr int kMoveAttempts = 20;
constexpr std::chrono::milliseconds kMoveRetryPause{50};

bool held_by_another_program(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
}

// Replaces an earlier file in one step, so it is never removed first: a crash between two steps
// would otherwise leave neither the old nor the new document in place.
std::optional<std::string> move_into_place(const fs::path& from, const fs::path& to) {
  DWORD err = ERROR_SUCCESS;
  bool held = false;
  for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
    err = ::GetLastError();
    // A folder in the way stays in the way: no point waiting for it.
    std::error_code ec;
    held = held_by_another_program(err) && !fs::is_directory(to, ec);
    if (!held) break;
    if (attempt < kMoveAttempts) std::this_thread::sleep_for(kMoveRetryPause);
  }
  if (held) return path_text(to) + " is in use by another program: " + reason(last_error(err));
  return reason(last_error(err));
}
#else
// Writes and flushes to disk, so the rename that follows never exposes a partial file. A link in
// the temporary file's place is not followed: a folder others can write to (one the player
// exports the key into, say) cannot turn the write onto another file.
std::error_code write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::error_code(errno, std::system_category());
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::error_code(err, std::system_category());
    }
    written += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whatever fsync says; the first failure is the one reported.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0) return std::error_code(synced, std::system_category());
  if (closed != 0) return std::error_code(closed, std::system_category());
  return {};
}

// rename() replaces an earlier file atomically, so it is never removed first: a crash between
// the two steps would otherwise leave neither the old nor the new document in place.
std::optional<std::string> move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return reason(ec);
  return std::nullopt;
}
#endif

// The instance's own sub-folder of a data folder, when the instance has a name.
fs::path instance_folder(fs::path folder) {
  // Read at every use, so an instance name set while running takes effect at once.
  if (const char* instance = std::getenv("CORVANA_INSTANCE_ID"); instance && text::is_valid_utf8(instance)) {
    const std::string trimmed = text::trim(instance);
    if (!trimmed.empty()) folder /= sanitize_file_segment(trimmed);
  }
  return folder;
}

Expected<fs::path> result_folder() {
  auto base = app_local_data_dir();
  if (!base) return Expected<fs::path>::failure("Failed to resolve app local data directory: " + base.error());
  return instance_folder(base.value() / "room-results");
}

std::string result_file_name(std::string_view room_id, const std::optional<std::string>& created_at) {
  const bool has_created = created_at && !text::is_blank(*created_at);
  return sanitize_file_segment(has_created ? *created_at : "unspecified") + "-" + sanitize_file_segment(room_id) +
         ".json";
}

// The whole file, or nullopt when there is none.
Expected<std::optional<std::string>> read_whole_file(const fs::path& path) {
  using Result = Expected<std::optional<std::string>>;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return Result::failure("Failed to read " + path_text(path) + ": " + reason(ec));
  // A folder in the way is a failure, not "nothing stored": the caller must not write over it.
  if (status.type() != fs::file_type::regular) return Result::failure("Failed to read " + path_text(path) + ": not a file.");
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Result::failure("Failed to read " + path_text(path) + ".");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Result::failure("Failed to read " + path_text(path) + ".");
    return std::optional<std::string>(std::move(text));
  } catch (const std::exception& error) {
    return Result::failure("Failed to read " + path_text(path) + ": " + error.what());
  }
}

#ifndef _WIN32
// The rename itself reaches the disk only with its folder.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

Expected<std::string> save_local_result_json(const SaveLocalResultRequest& request) {
  using Result = Expected<std::string>;
  auto folder_or = result_folder();
  if (!folder_or) return Result::failure(folder_or.error());
  const fs::path folder = folder_or.value();

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Result::failure("Failed to create result directory: " + reason(ec));

  const std::string file_name = result_file_name(request.room_id, request.created_at);
  const fs::path final_path = folder / file_name;
  const fs::path temp_path = folder / (file_name + ".tmp");

  if (auto err = write_file(temp_path, to_lf(request.json_text))) {
    return Result::failure("Failed to write temp result file: " + reason(err));
  }
  if (auto failed = move_into_place(temp_path, final_path)) {
    return Result::failure("Failed to finalize result file: " + *failed);
  }
  return path_text(final_path);
}

Expected<std::optional<std::string>> read_local_result_json(std::string_view room_id,
                                                            const std::optional<std::string>& created_at) {
  auto folder = result_folder();
  if (!folder) return Expected<std::optional<std::string>>::failure(folder.error());
  return read_whole_file(folder.value() / result_file_name(room_id, created_at));
}

bool is_client_state_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

namespace {

Expected<fs::path> client_state_path(std::string_view name) {
  if (!is_client_state_name(name)) return Expected<fs::path>::failure("Invalid client state name.");
  auto base = app_local_data_dir();
  if (!base) return Expected<fs::path>::failure("Failed to resolve app local data directory: " + base.error());
  return instance_folder(base.value() / "client-state") / (std::string(name) + ".json");
}

}  // namespace

Expected<std::monostate> replace_file_durably(const fs::path& path, std::string_view content, bool private_to_user) {
  using Result = Expected<std::monostate>;
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Result::failure("Failed to create " + path_text(folder) + ": " + reason(ec));
  const fs::path temp_path = folder / (path.filename().string() + ".tmp");
#ifdef _WIN32
  (void)private_to_user;
  const auto err = write_file(temp_path, content);
#else
  const auto err = write_file(temp_path, content, private_to_user ? 0600 : 0644);
#endif
  if (err) return Result::failure("Failed to write " + path_text(temp_path) + ": " + reason(err));
  if (auto failed = move_into_place(temp_path, path)) return Result::failure("Failed to store " + path_text(path) + ": " + *failed);
#ifndef _WIN32
  sync_folder(folder);
#endif
  return std::monostate{};
}

Expected<std::optional<std::string>> read_file_if_present(const fs::path& path) { return read_whole_file(path); }

Expected<std::monostate> save_client_state(std::string_view name, std::string_view json_text) {
  using Result = Expected<std::monostate>;
  auto path = client_state_path(name);
  if (!path) return Result::failure(path.error());
  // It holds the seats' secrets: the user's own.
  auto saved = replace_file_durably(path.value(), json_text, true);
  if (!saved) return Result::failure("Failed to store client state: " + saved.error());
  return std::monostate{};
}

Expected<std::optional<std::string>> read_client_state(std::string_view name) {
  auto path = client_state_path(name);
  if (!path) return Expected<std::optional<std::string>>::failure(path.error());
  return read_whole_file(path.value());
}

}  // namespace corvana_arena_client_lib
