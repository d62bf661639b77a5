#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvana_test {

// A fresh folder under the system's temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The variable naming the folder that holds the application's data folder.
#ifdef _WIN32
inline constexpr const char* kDataHomeVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

// A symbolic link at `link` to `target` (which need not exist). libstdc++ makes none on Windows,
// so it is made there with the system's call.
void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool directory);

// Whether this Windows program runs under Wine (always false on Linux).
bool running_under_wine();

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Sets an environment variable for the scope, restoring the earlier value. On Windows an empty
// value unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value);

  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace corvana_test
