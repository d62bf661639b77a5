/*
 * Watches folders through inotify and lets another thread interrupt the waiting through an
 * eventfd. wait polls both descriptors at once, and one read may bring many events, so they are
 * translated into a queue and handed out one per call. The map from watch descriptors to folders
 * turns an event's bare file name into a full path and shows which folder losses have already been
 * reported.
 */
#include "watchers/notifier.hpp"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <system_error>

namespace corvana_arena_client_lib {

namespace {
std::string errno_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }
}  // namespace

StopChannel::StopChannel() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (handle_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
}

StopChannel::~StopChannel() {
  if (handle_ >= 0) ::close(handle_);
}

// The counter is not read back anywhere here, so a stop stays visible to each later try_receive,
// wait_for and Notifier::wait.
void StopChannel::send() {
  const std::uint64_t one = 1;
  // A full counter already means "stop"; nothing to do on failure.
  [[maybe_unused]] auto n = ::write(handle_, &one, sizeof one);
}

bool StopChannel::try_receive() const { return wait_for(std::chrono::milliseconds(0)); }

// A signal can end poll early, so the loop polls again with what is left: 500 ms interrupted after
// 200 goes on for about 300. The remainder is held at zero or above because poll takes a negative
// timeout as no limit.
bool StopChannel::wait_for(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd p{handle_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    if (n > 0) return (p.revents & POLLIN) != 0;
    if (n == 0 || errno != EINTR) return false;
  }
}

namespace {

// Created, content, metadata and name changes; access, close and removal are not asked for. The
// folder's own removal or move is (IN_DELETE_SELF, IN_MOVE_SELF, and IN_UNMOUNT always): a
// watch on a folder that is gone would otherwise end without a word.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyNotifier final : public Notifier {
 public:
  explicit InotifyNotifier(int fd) : fd_(fd) {}
  ~InotifyNotifier() override { ::close(fd_); }  // closing releases every watch

  // IN_ONLYDIR makes a path that is not a folder fail here. Adding a folder twice yields the same
  // descriptor, so the map entry is overwritten and not doubled.
  Expected<bool> watch(const std::filesystem::path& folder) override {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) return Expected<bool>::failure(errno_text(errno));
    folders_[wd] = folder;
    return true;
  }

  // WaitTimedOut also stands for an interrupted poll and for a read that brought nothing to
  // report, so it can come before the timeout is over and the caller should simply wait again.
  NotifierWait wait(const StopChannel& stop, std::chrono::milliseconds timeout) override {
    // Queued results go out before either descriptor is polled, so a stop is noticed once the
    // queue is empty.
    if (!pending_.empty()) return take();
    pollfd fds[2] = {{stop.native_handle(), POLLIN, 0}, {fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0) {
      if (errno == EINTR) return WaitTimedOut{};
      return NotifierError{"inotify poll failed: " + errno_text(errno)};
    }
    if (n == 0) return WaitTimedOut{};
    // Tested before the inotify descriptor, so a stop wins when both are ready.
    if (fds[0].revents & POLLIN) return StopRequested{};
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return NotifierClosed{};
    if (auto error = read_events()) return NotifierError{*error};
    if (pending_.empty()) return WaitTimedOut{};
    return take();
  }

 private:
  NotifierWait take() {
    NotifierWait next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

  std::optional<std::string> read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t len = ::read(fd_, buffer, sizeof buffer);
    if (len < 0) {
      // The descriptor does not block, so a read that finds nothing ends here instead of hanging.
      if (errno == EAGAIN || errno == EINTR) return std::nullopt;
      return "inotify read failed: " + errno_text(errno);
    }
    for (char* p = buffer; p < buffer + len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      // Records vary in size: the fixed header is followed by `len` bytes of padded name.
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        pending_.emplace_back(NotifierError{"inotify event queue overflowed; changes may have been missed"});
        continue;
      }
      auto folder = folders_.find(ev->wd);
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
        // One loss can bring several events, such as IN_DELETE_SELF followed by IN_IGNORED. The
        // first erases the map entry, and the rest end here.
        if (folder == folders_.end()) continue;  // already reported
        // A moved folder stays watched under its new name, where no target lies: let it go.
        if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, ev->wd);
        pending_.emplace_back(FolderLost{folder->second});
        folders_.erase(folder);
        continue;
      }
      // Events without a name concern the watched folder itself, such as a change of its own
      // attributes, and are dropped.
      if (folder == folders_.end() || ev->len == 0) continue;
      ChangeEvent change;
      change.kind = (ev->mask & IN_CREATE) ? ChangeKind::Created
                    : (ev->mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) ? ChangeKind::Modified
                                                                                           : ChangeKind::Other;
      change.paths.push_back(folder->second / ev->name);
      pending_.emplace_back(std::move(change));
    }
    return std::nullopt;
  }

  int fd_;
  std::map<int, std::filesystem::path> folders_;
  std::deque<NotifierWait> pending_;
};

}  // namespace

// Non-blocking mode is what read_events relies on when there is nothing to read.
Expected<std::unique_ptr<Notifier>> create_platform_notifier() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Expected<std::unique_ptr<Notifier>>::failure(errno_text(errno));
  return std::unique_ptr<Notifier>(std::make_unique<InotifyNotifier>(fd));
}

}  // namespace corvana_arena_client_lib
