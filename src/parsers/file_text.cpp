/*
 * Reads files that other programs may be rewriting, and describes each version by a stamp of
 * identity, size and times. A snapshot takes the stamp from the open file, reads to the end, then
 * compares it with a second stamp of the open file and one taken at the path; only when all agree
 * is the content handed over. The Windows and POSIX branches follow the same steps, so a change to
 * one usually needs its counterpart in the other.
 */
#include "parsers/file_text.hpp"

#include "core/path_key.hpp"
#include "parsers/parser_runtime.hpp"

#include <simdjson.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>

namespace corvana_arena_client_lib {

// Blocks the calling thread for at least the whole duration; the wait is not cut short, so the
// result is always true.
bool sleep_through(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  return true;
}

Expected<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& reason) {
    return Expected<std::string>::failure("Failed to read " + path_text(path) + ": " + reason);
  };
  // Cleared so that an error left by an earlier call is not reported for this file; where the
  // stream sets no errno, EIO stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  // Read until the end as it is now: the tools rewrite their files in place, so the size taken
  // beforehand may already be stale.
  std::string content;
  char buffer[1 << 16];
  // The last block is usually short, which makes read() fail although bytes arrived, so gcount()
  // decides: 70000 bytes come as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  // Reaching the end also puts the stream in a failed state, so only bad() marks a real read error
  // here.
  if (in.bad()) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  // Checked on the joined text, since a multi-byte sequence may be split between two blocks.
  if (!simdjson::validate_utf8(content.data(), content.size())) return fail("stream did not contain valid UTF-8");
  return content;
}

Expected<std::uint64_t> changed_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Makes a missing path a failure even when status() reports it only through the file type.
  if (!ec && !std::filesystem::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  std::uint64_t size = 0;
  // Anything that exists but is not a regular file, such as a directory, keeps size 0 and is no
  // failure.
  if (!ec && std::filesystem::is_regular_file(status)) size = std::filesystem::file_size(path, ec);
  if (ec) return Expected<std::uint64_t>::failure("Failed to read " + path_text(path) + ": " + ec.message());
  return size;
}

#ifdef _WIN32
namespace {

// Times in nanoseconds since 1970 from Windows' 100 ns ticks since 1601.
std::int64_t unix_ns(std::int64_t ticks) { return (ticks - 116'444'736'000'000'000) * 100; }

// Windows error codes belong to the system category; the generic one would read them as errno
// values.
std::string error_text(DWORD err) { return std::system_category().message(static_cast<int>(err)); }

// The volume and file index stand for device and inode; the change time is the metadata's.
std::optional<FileStamp> stamp_of_handle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // Both queries must succeed, for the change time comes only from the second. The callers read
  // GetLastError() after a nullopt, so nothing may overwrite it on the way out.
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  FileStamp s;
  s.device = info.dwVolumeSerialNumber;
  // Windows delivers the index and the size as two 32-bit halves: a high half of 1 and a low half
  // of 5 make 4294967301.
  s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modified_ns = unix_ns(basic.LastWriteTime.QuadPart);
  s.changed_ns = unix_ns(basic.ChangeTime.QuadPart);
  return s;
}

// Shared every way, so the tools can go on writing, replacing and deleting while it is read.
HANDLE open_shared(const std::filesystem::path& path, DWORD access, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  // Asks for attributes only, as no data is read; the backup flag is what lets CreateFileW open a
  // directory too.
  const HANDLE file = open_shared(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto stamp = stamp_of_handle(file);
  ::CloseHandle(file);
  return stamp;
}

FileSnapshot read_file_snapshot(const std::filesystem::path& path) { return read_file_snapshot(path, 1 << 16, {}); }

// Calls between_blocks after each non-empty block, while the file is still open. The block size
// must be above zero, or the first read brings nothing and ends the loop.
FileSnapshot read_file_snapshot(const std::filesystem::path& path, std::size_t block_size,
                                const std::function<void()>& between_blocks) {
  FileSnapshot snapshot;
  auto fail = [&](DWORD err) {
    snapshot.state = FileSnapshot::State::Failed;
    snapshot.error = "Failed to read " + path_text(path) + ": " + error_text(err);
    return snapshot;
  };
  const HANDLE file = open_shared(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before any further call, since CloseHandle may replace the thread's last error.
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return snapshot;  // Missing
    return fail(err);
  }
  // Taken through the handle, so it describes the very file being read even if the path comes to
  // name another.
  const auto before = stamp_of_handle(file);
  if (!before) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    return fail(err);
  }
  std::string content;
  // Only a size hint: the loop reads on to the actual end, which is how growth shows up.
  content.reserve(static_cast<std::size_t>(before->size));
  std::string buffer(block_size, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(file);
      return fail(err);
    }
    if (n == 0) break;
    content.append(buffer.data(), n);
    if (between_blocks) between_blocks();
  }
  const auto after = stamp_of_handle(file);
  ::CloseHandle(file);
  snapshot.stamp = *before;
  // The same file must still be at the path: a file moved over it is another version.
  const auto at_path = stamp_of(path);
  // Each test catches a different change: the second stamp a write during the read, the length a
  // file that grew or shrank, and the path a replacement or deletion. With 1000 bytes at first and
  // 1200 read, the lengths differ.
  if (!after || !(*after == snapshot.stamp) || content.size() != snapshot.stamp.size || !at_path ||
      !(*at_path == snapshot.stamp)) {
    // The stamp is kept but the partial content is not handed over.
    snapshot.state = FileSnapshot::State::ChangedWhileRead;
    return snapshot;
  }
  snapshot.state = FileSnapshot::State::Read;
  snapshot.content = std::move(content);
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t now_ns =
      unix_ns(static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
  const std::int64_t last_touch = std::max(snapshot.stamp.modified_ns, snapshot.stamp.changed_ns);
  // Measured from the later of the two times. A version touched too recently stays unsettled,
  // because another write could still leave the same size and times; a time ahead of the clock
  // gives a negative age.
  snapshot.settled = now_ns - last_touch >= std::chrono::nanoseconds(kSettledAge).count();
  return snapshot;
}
#else
namespace {

FileStamp stamp_from(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
  s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  // stat() follows symbolic links as open() does, so the result can be compared with the stamp of
  // an opened file. Every failure gives nullopt, not just a missing file.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

FileSnapshot read_file_snapshot(const std::filesystem::path& path) { return read_file_snapshot(path, 1 << 16, {}); }

FileSnapshot read_file_snapshot(const std::filesystem::path& path, std::size_t block_size,
                                const std::function<void()>& between_blocks) {
  FileSnapshot snapshot;
  auto fail = [&](int err) {
    snapshot.state = FileSnapshot::State::Failed;
    snapshot.error = "Failed to read " + path_text(path) + ": " + std::error_code(err, std::generic_category()).message();
    return snapshot;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a path that does not exist counts as Missing; other errors, such as denied access, are
    // failures.
    if (errno == ENOENT) return snapshot;  // Missing
    return fail(errno);
  }
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    // Kept before close(), which may set errno itself.
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // open() succeeds on a directory when only reading is asked for, so the type has to be tested
  // here.
  if (!S_ISREG(before.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(before.st_mode) ? EISDIR : EINVAL);
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(before.st_size));
  std::string buffer(block_size, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was transferred, so the same read is
      // repeated.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
    if (between_blocks) between_blocks();
  }
  struct stat after {};
  // Must come before close(), as it needs the descriptor; a failure here counts as a change, not
  // as an error.
  const bool stat_after = ::fstat(fd, &after) == 0;
  ::close(fd);
  snapshot.stamp = stamp_from(before);
  // The same inode must still be at the path: a file renamed over it is another version.
  const auto at_path = stamp_of(path);
  // The path is compared as well because a file renamed over this one leaves the open descriptor
  // on the old inode, whose size and content may be unchanged.
  if (!stat_after || !(stamp_from(after) == snapshot.stamp) || content.size() != snapshot.stamp.size || !at_path ||
      !(*at_path == snapshot.stamp)) {
    snapshot.state = FileSnapshot::State::ChangedWhileRead;
    return snapshot;
  }
  snapshot.state = FileSnapshot::State::Read;
  snapshot.content = std::move(content);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The wall clock in the same unit as the stamps, so the two can be subtracted.
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  const std::int64_t last_touch = std::max(snapshot.stamp.modified_ns, snapshot.stamp.changed_ns);
  snapshot.settled = now_ns - last_touch >= std::chrono::nanoseconds(kSettledAge).count();
  return snapshot;
}

#endif

// Equal contents give equal values within one run of the program, but std::hash promises nothing
// between runs, so the value must not be stored. Different contents can, rarely, share a value.
std::size_t content_fingerprint(std::string_view content) { return std::hash<std::string_view>{}(content); }

}  // namespace corvana_arena_client_lib
