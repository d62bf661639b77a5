/*
 * Replaces an executable on Linux by writing the new one beside it and renaming it into place,
 * clears what interrupted replacements left, and locates and starts programs. Replacing and
 * clearing share two conventions: the temporary name built by temporary_prefix, and an flock held
 * until the rename is done. A leftover is recognised by its name and by its lock being free, so a
 * change to either convention has to be made on both sides. Both also resolve a link at the target
 * first, which makes them work in the same directory.
 */
#include "update/package_install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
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

// Owns one descriptor, with a negative value meaning none. Copying is deleted because a second
// owner would close the same number again, perhaps after it had been reused for another file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  // Called directly where the result matters, since the destructor drops it. The field is reset
  // even after a failed close: Linux has released the number by then, so closing it again could
  // hit an unrelated file.
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// write may take fewer bytes than it was given, so the span advances by what was taken until it is
// empty. An interruption by a signal before anything was written is retried.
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
  // Set-user-ID and set-group-ID are dropped so that the new contents do not inherit them.
  // Example: 0640 becomes 0750, because owner and group may read and others may not.
  mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return mode | S_IXUSR;
}

constexpr std::string_view kTemporaryMark = ".update-";
constexpr std::size_t kTemporarySuffixLength = 6;  // mkostemp's XXXXXX

// For a target named app this gives ".app.update-".
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + std::string(kTemporaryMark); }

// The exact length and the letters-and-digits suffix keep other files out: ".app.update-aB3xY9"
// matches, ".app.update-notes.txt" does not.
bool is_temporary_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The file an install replaces: the target, or the file a link there names.
fs::path real_target(const fs::path& target) {
  // A missing target is not a link and comes back unchanged, so a new file can be installed there.
  // A dangling link makes canonical fail and is reported instead of being overwritten.
  std::error_code error;
  if (!fs::is_symlink(target, error)) return target;
  fs::path real = fs::canonical(target, error);
  if (error) throw InstallError(target.string() + " is a link to a file that cannot be reached (" + error.message() + ")");
  return real;
}

// Syncing the file covers its contents; the renamed entry lives in the directory, which needs its
// own fsync to survive a power loss.
void sync_directory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself has happened
}

}  // namespace

fs::path running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) throw InstallError("the running program could not be located: " + error.message());
  // Once replaced, the link names the old file with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string text = path.string(); text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
    path = text;
  }
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    const fs::path named = fs::canonical(appimage, error);
    // The variable's path is returned as it was spelled, not resolved. If weakly_canonical fails
    // it gives an empty path, which cannot equal the resolved one, so the result falls back to the
    // path from /proc.
    if (!error && named == fs::weakly_canonical(path, error)) return fs::path(appimage);
  }
  return path;
}

void replace_executable(const fs::path& given_target, std::span<const std::uint8_t> bytes,
                        const std::function<void(const fs::path&)>& before_rename) {
  // An empty package would pass the later steps and leave an empty file as the program.
  if (bytes.empty()) throw InstallError("the update package is empty");
  if (given_target.empty() || !given_target.has_filename()) throw InstallError("no program to replace");
  const fs::path target = real_target(given_target);
  std::error_code error;
  if (fs::exists(target, error) && !fs::is_regular_file(target, error)) {
    throw InstallError(target.string() + " is not a regular file");
  }
  // The temporary file goes into the target's own directory because rename cannot cross file
  // systems. A bare name has no parent path, so the current directory stands in.
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (directory / (temporary_prefix(target) + "XXXXXX")).string();
  // mkostemp writes the chosen suffix over the X's, so it needs a writable buffer ending in a zero
  // byte; the final name is copied back into temp afterwards.
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');

  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("could not create a file in " + directory.string(), errno);
  temp.assign(temp_name.data());
  // Locked until renamed: the lock belongs to the open file, which `lock` keeps open after the
  // written descriptor is closed (its close reports late write errors).
  FileDescriptor lock(::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? ::dup(fd.get()) : -1);
  try {
    // A refused flock and a failed dup both arrive here as -1. The check sits inside the try block
    // so that the temporary file is unlinked.
    if (lock.get() < 0) fail("could not lock " + temp, errno);
    write_all(fd.get(), bytes, temp);
    // mkostemp creates the file as 0600. Setting the mode before the rename means the target's
    // name does not show the new file without its execute bits.
    if (::fchmod(fd.get(), executable_mode(target)) != 0) fail("could not make " + temp + " executable", errno);
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd.get()) != 0) fail("could not write " + temp, errno);
    if (fd.close() != 0) fail("could not write " + temp, errno);
    if (before_rename) before_rename(fs::path(temp));
    // The name moves to the new file in one step. A process still running the old program keeps
    // the old file, which is why a running program can be replaced this way.
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("could not replace " + target.string(), errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_directory(directory);
}

// Returns the path as given, not the file a link there resolves to, so the caller can start the
// program through the link.
fs::path install_update(const fs::path& target, std::span<const std::uint8_t> bytes) {
  replace_executable(target, bytes);
  return target;
}

std::vector<fs::path> remove_stale_temporaries(const fs::path& given_target) {
  std::vector<fs::path> removed;
  fs::path target;
  try {
    target = real_target(given_target);
  } catch (const InstallError&) {
    return removed;
  }
  if (!target.has_filename()) return removed;
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_temporary_name(name, prefix)) continue;
    // Opened without following a link, and checked on what was opened.
    FileDescriptor fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) continue;
    // O_NONBLOCK keeps the open from waiting on a FIFO with a matching name; the type check here
    // then rejects it.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // The kernel drops a killed install's lock along with its descriptors, so this succeeds on a
    // real leftover.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // an install is writing it
    // Between opening and locking, the name may have passed to another file. Inode numbers are
    // unique only within one device, so both numbers are compared.
    struct stat named {};
    // Still the file that was checked (not replaced meanwhile), then removed under the lock.
    if (::lstat(it->path().c_str(), &named) != 0 || named.st_ino != info.st_ino || named.st_dev != info.st_dev) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

void start_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), args.begin(), args.end());
  // The pointers are taken once texts is complete, because adding to it later could move the
  // strings. texts must also outlive the posix_spawn call.
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The new program starts with default signal handling and nothing blocked, whatever the thread
  // that starts it had.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the default set have no effect unless these flags ask for them.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno, so result is passed on.
  if (result != 0) fail("could not start " + program.string(), result);
}

}  // namespace corvana_arena_client_lib::package_install
