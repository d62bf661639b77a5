#include "update/package_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib::package_install {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int error) { throw InstallError(what + ": " + std::strerror(error)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("could not write " + path, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// The target's permissions with execute added wherever read is granted; 0755 for a new file.
mode_t executable_mode(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return 0755;
  mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return mode | S_IXUSR;
}

void sync_directory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself has happened
}

}  // namespace

fs::path running_executable() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    return fs::path(appimage);
  }
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) throw InstallError("the running program could not be located: " + error.message());
  // Once replaced, the link names the old file with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string text = path.string(); text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
    path = text;
  }
  return path;
}

void replace_executable(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw InstallError("the update package is empty");
  if (target.empty() || !target.has_filename()) throw InstallError("no program to replace");
  std::error_code error;
  if (fs::exists(target, error) && !fs::is_regular_file(target, error)) {
    throw InstallError(target.string() + " is not a regular file");
  }
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (directory / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');

  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("could not create a file in " + directory.string(), errno);
  temp.assign(temp_name.data());
  try {
    write_all(fd.get(), bytes, temp);
    if (::fchmod(fd.get(), executable_mode(target)) != 0) fail("could not make " + temp + " executable", errno);
    if (::fsync(fd.get()) != 0) fail("could not write " + temp, errno);
    if (fd.close() != 0) fail("could not write " + temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("could not replace " + target.string(), errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_directory(directory);
}

}  // namespace corvana_arena_client_lib::package_install
