#include "update/package_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace install = corvana_arena_client_lib::package_install;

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

TEST(RunningExecutable, IsThisTestProgram) {
  if (std::getenv("APPIMAGE") != nullptr) GTEST_SKIP();
  EXPECT_EQ(install::running_executable(), fs::canonical("/proc/self/exe"));
}
