#include "paths.hpp"

#ifdef _WIN32
#include <cstdlib>
#else
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace corvana_arena_client_lib {

namespace fs = std::filesystem;

#ifdef _WIN32
Expected<fs::path> app_local_data_dir() {
  // Read wide: a user name outside the system's code page is common in this folder's path.
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) return Expected<fs::path>::failure("LOCALAPPDATA is not set");
  return fs::path(local) / kAppIdentifier;
}
#else
namespace {
Expected<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return Expected<fs::path>::failure("could not determine the home directory");
}
}  // namespace

Expected<fs::path> app_local_data_dir() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / kAppIdentifier;
  }
  auto home = home_dir();
  if (!home) return Expected<fs::path>::failure(home.error());
  return home.value() / ".local" / "share" / kAppIdentifier;
}
#endif

}  // namespace corvana_arena_client_lib
