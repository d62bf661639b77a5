/*
 * Reports changes in watched folders through overlapped directory reads, each signalling its own
 * event. A wait blocks on the stop event and those folder events together, then turns the finished
 * read into queued notifications and starts the next read. Notifications leave the queue one per
 * call, before anything new is waited for. A folder that can no longer be opened or read is
 * dropped from the watch list and reported as lost, and must be passed to `watch` again to resume.
 */
#include "watchers/notifier.hpp"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <system_error>

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

namespace {
std::string error_text(DWORD err) {
  return std::system_category().message(static_cast<int>(err)) + " (os error " + std::to_string(err) + ")";
}
}  // namespace

// Manual reset, initially unset: once sent, the stop stays visible to every later check and wait,
// since nothing here resets it.
StopChannel::StopChannel() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!handle_) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
}

StopChannel::~StopChannel() { ::CloseHandle(handle_); }

void StopChannel::send() { ::SetEvent(handle_); }

bool StopChannel::try_receive() const { return wait_for(std::chrono::milliseconds(0)); }

bool StopChannel::wait_for(std::chrono::milliseconds timeout) const {
  // Negative timeouts become 0, and the upper bound keeps a huge one from equalling INFINITE,
  // which would wait forever. For example, -5 gives 0 and 250 stays 250.
  const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  return ::WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
}

namespace {

// Names, sizes, write times and attributes: what the tools' writes change.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD kBufferBytes = 64 * 1024;

// Opened, not only looked up: a folder deleted while a handle (ours) is open stays listed until
// that handle closes, but it can no longer be opened.
bool folder_exists(const fs::path& folder) {
  // Backup semantics are what allow a directory to be opened at all; sharing everything keeps this
  // probe from blocking the tools.
  const HANDLE handle = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // A plain file of that name opens as well, so the attribute decides.
  const bool directory = ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(handle);
  return directory;
}

// One folder's open handle and its read in flight. Deleting the folder is never blocked by it.
struct FolderWatch {
  fs::path folder;
  HANDLE directory = INVALID_HANDLE_VALUE;
  HANDLE completed = nullptr;
  OVERLAPPED overlapped{};
  // While true, the system may still write to `buffer` and `overlapped`, so the object must
  // neither move nor be freed.
  bool reading = false;
  alignas(DWORD) char buffer[kBufferBytes];

  ~FolderWatch() {
    if (directory != INVALID_HANDLE_VALUE) {
      // The read in flight must end before its buffer goes.
      if (reading && ::CancelIoEx(directory, &overlapped)) {
        DWORD ignored = 0;
        ::GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
      }
      ::CloseHandle(directory);
    }
    if (completed) ::CloseHandle(completed);
  }

  // Starts a read and returns without waiting; success means it was started, not that something
  // changed. The event is reset first, or the previous completion would wake the next wait again.
  // Call it only when no read is in flight, because it overwrites `overlapped`.
  DWORD read() {
    ::ResetEvent(completed);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = completed;
    reading = ::ReadDirectoryChangesW(directory, buffer, kBufferBytes, FALSE, kFilter, nullptr, &overlapped, nullptr);
    return reading ? ERROR_SUCCESS : ::GetLastError();
  }
};

// `watch` and `wait` share the list and the queue without a lock, so both belong on one thread.
class DirectoryNotifier final : public Notifier {
 public:
  // The new entry is complete and already reading before the list is touched, so a failure leaves
  // an earlier watch of the folder in place.
  Expected<bool> watch(const fs::path& folder) override {
    auto entry = std::make_unique<FolderWatch>();
    entry->folder = folder;
    entry->directory = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (entry->directory == INVALID_HANDLE_VALUE) return Expected<bool>::failure(error_text(::GetLastError()));
    // The open above also accepts a plain file; this check turns it away.
    if (!folder_exists(folder)) return Expected<bool>::failure(error_text(ERROR_DIRECTORY));
    entry->completed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!entry->completed) return Expected<bool>::failure(error_text(::GetLastError()));
    if (const DWORD err = entry->read(); err != ERROR_SUCCESS) return Expected<bool>::failure(error_text(err));
    // The same folder watched twice (lost and back) keeps one entry.
    std::erase_if(watches_, [&](const auto& w) { return w->folder == folder; });
    watches_.push_back(std::move(entry));
    return true;
  }

  NotifierWait wait(const StopChannel& stop, std::chrono::milliseconds timeout) override {
    // Queued notifications come even before a stop, so a caller that wants to stop promptly checks
    // the channel between calls.
    if (!pending_.empty()) return take();
    // The stop takes index 0, and the lowest signalled index is the one reported, so a stop wins
    // over folder changes that are ready at the same time.
    std::vector<HANDLE> handles{stop.native_handle()};
    for (const auto& w : watches_) handles.push_back(w->completed);
    const auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    if (woken == WAIT_TIMEOUT) {
      // A folder removed while no read could tell (some file systems end the read silently).
      check_folders();
      if (!pending_.empty()) return take();
      return WaitTimedOut{};
    }
    if (woken == WAIT_FAILED) return NotifierError{"waiting for folder changes failed: " + error_text(::GetLastError())};
    const DWORD index = woken - WAIT_OBJECT_0;
    if (index == 0) return StopRequested{};
    if (index >= handles.size()) return NotifierClosed{};
    // Handles are shifted by one against `watches_`: index 2 is `watches_[1]`.
    collect(*watches_[index - 1]);
    // Nothing was queued if the read was still incomplete or a rescan found no files; the caller
    // treats it like a quiet interval.
    if (pending_.empty()) return WaitTimedOut{};
    return take();
  }

 private:
  NotifierWait take() {
    NotifierWait next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

  // Queues the loss before erasing, because erasing destroys `w` and closes its handle. Callers
  // must not touch `w` afterwards.
  void lose(const FolderWatch& w) {
    pending_.emplace_back(FolderLost{w.folder});
    std::erase_if(watches_, [&](const auto& entry) { return entry.get() == &w; });
  }

  void check_folders() {
    // Collected first, since `lose` erases from the list being walked.
    std::vector<const FolderWatch*> gone;
    for (const auto& w : watches_) {
      if (!folder_exists(w->folder)) gone.push_back(w.get());
    }
    for (const auto* w : gone) lose(*w);
  }

  // Every file of the folder as changed: what a read that overflowed its buffer may have missed.
  void rescan(const FolderWatch& w) {
    ChangeEvent change{ChangeKind::Modified, {}};
    std::error_code ec;
    // An error ends the walk, and the paths found so far are still reported.
    for (fs::directory_iterator it(w.folder, ec), end; !ec && it != end; it.increment(ec)) {
      change.paths.push_back(it->path());
    }
    if (!change.paths.empty()) pending_.emplace_back(std::move(change));
  }

  void collect(FolderWatch& w) {
    DWORD bytes = 0;
    const BOOL done = ::GetOverlappedResult(w.directory, &w.overlapped, &bytes, FALSE);
    const DWORD err = done ? ERROR_SUCCESS : ::GetLastError();
    // The read is still in flight, so its buffer must be left alone and no second read started.
    if (err == ERROR_IO_INCOMPLETE) return;
    w.reading = false;
    if (!done) {
      // These outcomes mean the folder is gone; other errors are reported and the read is tried
      // once more.
      if (!folder_exists(w.folder) || err == ERROR_ACCESS_DENIED || err == ERROR_DELETE_PENDING ||
          err == ERROR_NETNAME_DELETED) {
        lose(w);
      } else {
        pending_.emplace_back(NotifierError{"reading folder changes failed: " + error_text(err)});
        if (const DWORD again = w.read(); again != ERROR_SUCCESS) lose(w);
      }
      return;
    }
    // A successful read with no bytes means the changes did not fit and their details were
    // dropped.
    if (bytes == 0) {
      rescan(w);
    } else {
      for (DWORD offset = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(w.buffer + offset);
        // The length is in bytes and the name has no terminator: 22 bytes make the 11 characters
        // of `recent.json`.
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
        // Removals keep this kind, which the watcher loop skips.
        ChangeKind kind = ChangeKind::Other;
        switch (info->Action) {
          case FILE_ACTION_ADDED:
            kind = ChangeKind::Created;
            break;
          case FILE_ACTION_MODIFIED:
          case FILE_ACTION_RENAMED_OLD_NAME:
          // Covers a tool that writes a temporary file and renames it onto the target.
          case FILE_ACTION_RENAMED_NEW_NAME:
            kind = ChangeKind::Modified;
            break;
          default:
            break;
        }
        // The name is copied out here because the next read reuses the buffer.
        pending_.emplace_back(ChangeEvent{kind, {w.folder / name}});
        if (info->NextEntryOffset == 0) break;
        // The step is relative to the current record: steps of 36 and 40 lead to offsets 36 and
        // 76.
        offset += info->NextEntryOffset;
      }
    }
    // The next read; a folder that is gone cannot be read again.
    if (!folder_exists(w.folder) || w.read() != ERROR_SUCCESS) lose(w);
  }

  // Held by pointer so that growing or erasing the list never moves a buffer with a read in
  // flight.
  std::vector<std::unique_ptr<FolderWatch>> watches_;
  // One finished read can yield many notifications; they wait here in arrival order.
  std::deque<NotifierWait> pending_;
};

}  // namespace

Expected<std::unique_ptr<Notifier>> create_platform_notifier() {
  return std::unique_ptr<Notifier>(std::make_unique<DirectoryNotifier>());
}

}  // namespace corvana_arena_client_lib
