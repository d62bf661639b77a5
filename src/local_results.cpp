#include "local_results.hpp"

#include "paths.hpp"
#include "text/unicode.hpp"
#include "watchers/path_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

// Writes and flushes to disk, so the rename that follows never exposes a partial file.
std::error_code write_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

}  // namespace

Expected<std::string> save_local_result_json(const SaveLocalResultRequest& request) {
  using Result = Expected<std::string>;
  auto base = app_local_data_dir();
  if (!base) return Result::failure("Failed to resolve app local data directory: " + base.error());

  fs::path folder = base.value() / "room-results";
  // Read at every save, so an instance name set while running takes effect at once.
  if (const char* instance = std::getenv("CORVANA_INSTANCE_ID"); instance && text::is_valid_utf8(instance)) {
    const std::string trimmed = text::trim(instance);
    if (!trimmed.empty()) folder /= sanitize_file_segment(trimmed);
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Result::failure("Failed to create result directory: " + reason(ec));

  const bool has_created = request.created_at && !text::is_blank(*request.created_at);
  const std::string file_name = sanitize_file_segment(has_created ? *request.created_at : "unspecified") + "-" +
                                sanitize_file_segment(request.room_id) + ".json";
  const fs::path final_path = folder / file_name;
  const fs::path temp_path = folder / (file_name + ".tmp");

  if (auto err = write_file(temp_path, to_lf(request.json_text))) {
    return Result::failure("Failed to write temp result file: " + reason(err));
  }
  // rename() replaces an earlier file atomically, so it is never removed first: a crash between
  // the two steps would otherwise leave neither the old nor the new document in place.
  fs::rename(temp_path, final_path, ec);
  if (ec) return Result::failure("Failed to finalize result file: " + reason(ec));
  return path_text(final_path);
}

}  // namespace corvana_arena_client_lib
