#pragma once

// The desktop shell seen from the start-up code: one window with a web view showing the embedded
// UI, the command and event bridges, the folder dialog and the data folders. One implementation
// per platform (gtk/ today); start-up code depends only on this interface.

#include "app_config.hpp"
#include "commands.hpp"
#include "core/command_table.hpp"
#include "shell/launch_options.hpp"

#include <chrono>
#include <filesystem>
#include <memory>

namespace corvana_arena_client_lib {

// How long a closing window waits for its page to settle: long enough for a large history write,
// short enough that a broken page cannot keep the window open.
inline constexpr std::chrono::milliseconds kPageSettleBound{3000};

// The page's side of the close: `window.corvanaClose.settle()` resolves once every pending write
// has finished (or failed, which the page reports itself), and `unsettled()` names what is still
// being written. A page without it has nothing to settle.
inline constexpr const char* kPageSettleScript =
    "const close = window.corvanaClose; if (!close) return null; await close.settle(); return null;";
inline constexpr const char* kPageUnsettledScript =
    "(() => { const close = window.corvanaClose; return close ? JSON.stringify(close.unsettled()) : \"[]\"; })()";

class Shell {
 public:
  virtual ~Shell() = default;

  // The event bridge: events reach every window's page. Usable from any thread, before run().
  virtual EventSink& events() = 0;
  // The platform's folder dialog, for pick_directory; call only on the main thread.
  virtual DirectoryPicker directory_picker() = 0;
  // Ends run(): its window closes and the event loop stops. Usable from any thread.
  virtual void quit() = 0;
  // Closes the window the way the player's close does: the page is told first and settles its
  // pending writes (results, history, archive), then the window closes and run() returns. A page
  // that has not answered within kPageSettleBound is not waited for, and what it still had
  // unwritten is written to standard error. The window's close button, the session's end and
  // SIGTERM come here. Usable from any thread; a second call while closing changes nothing.
  virtual void close() = 0;
  // Opens the window "main" with the entry page and runs the event loop until the app exits.
  // Answers the process's exit code.
  virtual int run(const AppConfig& config, const CommandTable& commands, const LaunchOptions& launch,
                  const std::filesystem::path& data_dir) = 0;
};

// Creates the platform's shell; fails (with the platform's text) when no display can be opened.
Expected<std::unique_ptr<Shell>> create_platform_shell(int& argc, char**& argv);

}  // namespace corvana_arena_client_lib
