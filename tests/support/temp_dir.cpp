/*
 * Gives tests a private folder, plain file access, symbolic links and temporary environment
 * variables on both Windows and POSIX systems. The folder and the variables are tied to scopes:
 * constructors make the change and destructors undo it, so a test that ends early still cleans up.
 * Setup problems throw, whereas the folder's removal ignores errors.
 */
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvana_test {

#ifdef _WIN32
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("corvana-test-" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so a name clash leads to
    // another draw instead of a shared folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder");
}
#else
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvana-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the X's in place, so afterwards `pattern` holds the
  // real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // The error_code overloads keep this destructor from throwing on a file system error.
  std::error_code ec;
  // A test may leave read-only folders behind; give write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Access comes back before increment() descends into the folder, so even one that could not be
    // listed is walked. increment() sets `ec` anew, so a failure on one entry does not end the
    // loop.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool directory) {
#ifdef _WIN32
  // Windows records in the link whether it leads to a folder, and the target may not exist yet, so
  // the caller has to say.
  const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    throw std::runtime_error("cannot link " + link.string() + " (error " + std::to_string(::GetLastError()) + ")");
  }
#else
  if (directory) {
    std::filesystem::create_directory_symlink(target, link);
  } else {
    std::filesystem::create_symlink(target, link);
  }
#endif
}

bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function, which the one in Windows lacks.
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Binary mode keeps line ends as given; text mode on Windows would turn "\n" into "\r\n".
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    // Copied, because the pointer from getenv may become invalid once the variable is changed.
    old_value_ = old;
  }
  set(value);
}

// The flag tells a variable that was unset from one that was empty, which a string alone could
// not.
ScopedEnv::~ScopedEnv() { set(had_value_ ? old_value_.c_str() : nullptr); }

void ScopedEnv::set(const char* value) {
#ifdef _WIN32
  // An empty value removes the variable there: nothing can be set to "".
  ::_putenv_s(name_.c_str(), value ? value : "");
#else
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
#endif
}

}  // namespace corvana_test
