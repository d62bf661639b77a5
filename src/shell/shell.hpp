#pragma once

// The desktop shell seen from the start-up code: one window with a web view showing the embedded
// UI, the command and event bridges, the folder dialog and the data folders. One implementation
// per platform (gtk/ today); start-up code depends only on this interface.

#include "app_config.hpp"
#include "commands.hpp"
#include "core/command_table.hpp"
#include "shell/launch_options.hpp"

#include <filesystem>
#include <memory>

namespace corvana_arena_client_lib {

class Shell {
 public:
  virtual ~Shell() = default;

  // The event bridge: events reach every window's page. Usable from any thread, before run().
  virtual EventSink& events() = 0;
  // The platform's folder dialog, for pick_directory; call only on the main thread.
  virtual DirectoryPicker directory_picker() = 0;
  // Ends run(): its window closes and the event loop stops. Usable from any thread.
  virtual void quit() = 0;
  // Opens the window "main" with the entry page and runs the event loop until the app exits.
  // Answers the process's exit code.
  virtual int run(const AppConfig& config, const CommandTable& commands, const LaunchOptions& launch,
                  const std::filesystem::path& data_dir) = 0;
};

// Creates the platform's shell; fails (with the platform's text) when no display can be opened.
Expected<std::unique_ptr<Shell>> create_platform_shell(int& argc, char**& argv);

}  // namespace corvana_arena_client_lib
