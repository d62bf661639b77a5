#include "watchers/path_key.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;

TEST(NormalizePathKey, CaseAndSeparatorVariantsNameTheSameFile) {
  corvana_test::TempDir dir;
  corvana_test::write_file(dir / "today_update.xml", "");
  const auto key = lib::normalize_path_key(dir / "today_update.xml");
  EXPECT_EQ(key.find('/'), std::string::npos);
  EXPECT_EQ(key, lib::normalize_path_key(dir.path() / "." / "TODAY_UPDATE.XML"));
  EXPECT_EQ(key, lib::normalize_path_key(dir.path().string() + "//today_update.xml"));
  EXPECT_NE(key, lib::normalize_path_key(dir / "today_update.xml.bak"));
}

TEST(NormalizePathKey, AFileNotYetWrittenMatchesItsLaterResolvedPath) {
  corvana_test::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // Configured through the link before the tool first writes the file...
  const auto configured = lib::normalize_path_key(dir / "link" / "summary.json");
  corvana_test::write_file(dir / "real" / "summary.json", "{}");
  // ...and reported later through the folder as the notifier sees it.
  EXPECT_EQ(configured, lib::normalize_path_key(dir / "link" / "summary.json"));
  EXPECT_EQ(configured, lib::normalize_path_key(dir / "real" / "summary.json"));
}

TEST(NormalizePathKey, RelativePathsAreJoinedToTheCurrentFolder) {
  const auto cwd = fs::current_path();
  EXPECT_EQ(lib::normalize_path_key("no-such-file.json"), lib::normalize_path_key(cwd / "no-such-file.json"));
  EXPECT_EQ(lib::normalize_path_key("no-such-file.json").front(), '\\');
}
