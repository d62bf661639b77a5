#include "update/package_install.hpp"
#include "update/update_service.hpp"
#include "support/recording_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
namespace install = corvana_arena_client_lib::package_install;
namespace lib = corvana_arena_client_lib;

namespace {

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvana-install-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

  fs::path dir_;
};

}  // namespace

TEST_F(PackageInstall, ReplacesTheTargetAndMakesItExecutable) {
  const auto target = dir_ / "corvana-dadir";
  { std::ofstream(target) << "old program"; }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  install::replace_executable(target, bytes("new program"));

  EXPECT_EQ(content(target), "new program");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written through a new file, not in place";
  EXPECT_EQ(after.st_mode & 0777, 0750u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file is left";
}

TEST_F(PackageInstall, CreatesAMissingTarget) {
  const auto target = dir_ / "fresh";
  install::replace_executable(target, bytes("program"));
  EXPECT_EQ(content(target), "program");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(PackageInstall, FailsCleanly) {
  EXPECT_THROW(install::replace_executable(dir_ / "missing-dir" / "app", bytes("x")), install::InstallError);
  EXPECT_THROW(install::replace_executable(dir_ / "app", {}), install::InstallError);
  fs::create_directories(dir_ / "a-directory");
  EXPECT_THROW(install::replace_executable(dir_ / "a-directory", bytes("x")), install::InstallError);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PackageInstall, ALinkAtTheTargetIsKeptAndItsFileReplaced) {
  fs::create_directories(dir_ / "releases");
  const auto real = dir_ / "releases" / "corvana-dadir-1.0.0";
  { std::ofstream(real) << "old program"; }
  const auto link = dir_ / "corvana-dadir";
  fs::create_symlink("releases/corvana-dadir-1.0.0", link);

  install::replace_executable(link, bytes("new program"));

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "releases/corvana-dadir-1.0.0");
  EXPECT_EQ(content(real), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "releases"), fs::directory_iterator()), 1);
}

// A process killed between writing the new program and renaming it into place leaves its
// temporary file; the next start removes it, and only what is certainly such a leftover.
TEST_F(PackageInstall, TheNextStartRemovesWhatAKilledInstallLeft) {
  const auto target = dir_ / "corvana-dadir";
  { std::ofstream(target) << "old program"; }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install::replace_executable(target, bytes("new program"), [](const fs::path&) { ::raise(SIGKILL); });
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path() != target) left.push_back(entry.path());
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with(".corvana-dadir.update-")) << left[0];
  EXPECT_EQ(content(target), "old program");

  // What only looks like a leftover stays.
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere / "kept") << "someone's file"; }
  fs::create_symlink(elsewhere / "kept", dir_ / ".corvana-dadir.update-LINK01");
  fs::create_directories(dir_ / ".corvana-dadir.update-DIR001");
  for (const char* name : {".corvana-dadir.update-short", ".corvana-dadir.update-TOOLONG1", ".other.update-ABCDEF",
                           "corvana-dadir.update-ABCDEF", ".corvana-dadir.update-AB.DEF"}) {
    std::ofstream(dir_ / name) << "x";
  }
  // One an install is writing right now (it holds the lock).
  const auto writing = dir_ / ".corvana-dadir.update-Wr1t3s";
  { std::ofstream(writing) << "half a program"; }
  const int lock = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // The next start: the update service is registered for this target.
  {
    corvana_test::RecordingSink sink;
    lib::CommandTable table;
    lib::UpdateServiceOptions options;
    options.install_target = target;
    lib::register_update_commands(table, sink, lib::UpdaterConfig{}, options);
  }
  ::close(lock);

  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_EQ(content(target), "old program");
  EXPECT_EQ(content(elsewhere / "kept"), "someone's file");
  EXPECT_TRUE(fs::is_symlink(dir_ / ".corvana-dadir.update-LINK01"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".corvana-dadir.update-DIR001"));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 10);
}

TEST_F(PackageInstall, LeftoversAreLookedForBesideTheFileALinkNames) {
  fs::create_directories(dir_ / "releases");
  { std::ofstream(dir_ / "releases" / "app-1.0.0") << "old program"; }
  fs::create_symlink("releases/app-1.0.0", dir_ / "app");
  { std::ofstream(dir_ / "releases" / ".app-1.0.0.update-a1B2c3") << "half"; }
  const auto removed = install::remove_stale_temporaries(dir_ / "app");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].filename(), ".app-1.0.0.update-a1B2c3");
  EXPECT_FALSE(fs::exists(dir_ / "releases" / ".app-1.0.0.update-a1B2c3"));
}

class RunningExecutable : public PackageInstall {
 protected:
  void SetUp() override {
    PackageInstall::SetUp();
    if (const char* appimage = std::getenv("APPIMAGE")) saved_ = appimage;
  }
  void TearDown() override {
    if (saved_) ::setenv("APPIMAGE", saved_->c_str(), 1);
    else ::unsetenv("APPIMAGE");
    PackageInstall::TearDown();
  }
  std::optional<std::string> saved_;
};

TEST_F(RunningExecutable, IsThisProgramWhateverAppImageSays) {
  const auto self = fs::canonical("/proc/self/exe");
  const auto other = dir_ / "other-program";
  { std::ofstream(other) << "another program"; }
  const auto link_to_self = dir_ / "corvana-dadir.AppImage";
  fs::create_symlink(self, link_to_self);
  struct Case {
    std::optional<std::string> appimage;
    fs::path expected;
  } cases[] = {
      {std::nullopt, self},
      {"", self},
      {other.string(), self},                        // names another file: not trusted
      {(dir_ / "missing").string(), self},           // names nothing
      {link_to_self.string(), link_to_self},         // resolves to this program
  };
  for (const auto& c : cases) {
    if (c.appimage) ::setenv("APPIMAGE", c.appimage->c_str(), 1);
    else ::unsetenv("APPIMAGE");
    EXPECT_EQ(install::running_executable(), c.expected) << c.appimage.value_or("(unset)");
  }
}
