#pragma once

// The file-system change notifier behind the watcher: one small interface, one implementation
// per platform (linux/inotify_notifier.cpp, windows/directory_notifier.cpp).

#include "core/expected.hpp"

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvana_arena_client_lib {

// The watcher's stop channel. Any thread may send; the watcher thread waits on it together with
// the notifier, so a stop wakes it at once. Sending after the thread has ended is harmless.
class StopChannel {
 public:
  StopChannel();
  ~StopChannel();
  StopChannel(const StopChannel&) = delete;
  StopChannel& operator=(const StopChannel&) = delete;

  void send();
  bool try_receive() const;  // non-blocking check
  // Waits up to `timeout` for a stop; true when one was sent (before or during the wait).
  bool wait_for(std::chrono::milliseconds timeout) const;
#ifdef _WIN32
  using NativeHandle = void*;  // a manual-reset event
#else
  using NativeHandle = int;  // an eventfd
#endif
  NativeHandle native_handle() const { return handle_; }

 private:
  NativeHandle handle_;
};

enum class ChangeKind { Created, Modified, Other };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;
};
struct NotifierError {
  std::string message;
};
// A watched folder went away (deleted, renamed or unmounted); the notifier no longer watches it.
struct FolderLost {
  std::filesystem::path folder;
};
struct StopRequested {};
struct WaitTimedOut {};
struct NotifierClosed {};

using NotifierWait = std::variant<ChangeEvent, NotifierError, StopRequested, WaitTimedOut, NotifierClosed, FolderLost>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Watches one folder, not recursively; also a folder watched before and lost. The error text is
  // the platform's.
  virtual Expected<bool> watch(const std::filesystem::path& folder) = 0;
  // Waits for the next notification, a stop message, or the timeout, whichever comes first.
  virtual NotifierWait wait(const StopChannel& stop, std::chrono::milliseconds timeout) = 0;
};

using NotifierFactory = std::function<Expected<std::unique_ptr<Notifier>>()>;

// The platform's notifier.
Expected<std::unique_ptr<Notifier>> create_platform_notifier();

}  // namespace corvana_arena_client_lib
