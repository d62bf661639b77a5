#include "core/path_key.hpp"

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
  // Wine 8 makes symbolic links but cannot open a path through one; Windows itself can.
  if (corvana_test::running_under_wine()) GTEST_SKIP() << "needs Windows itself to follow a link";
  corvana_test::TempDir dir;
  fs::create_directories(dir / "real");
  corvana_test::make_symlink(dir / "real", dir / "link", true);
  // Configured through the link before the tool first writes the file...
  const auto configured = lib::normalize_path_key(dir / "link" / "summary.json");
  corvana_test::write_file(dir / "real" / "summary.json", "{}");
  // ...and reported later through the folder as the notifier sees it.
  EXPECT_EQ(configured, lib::normalize_path_key(dir / "link" / "summary.json"));
  EXPECT_EQ(configured, lib::normalize_path_key(dir / "real" / "summary.json"));
}

TEST(NormalizePathKey, RelativePathsAreJoinedToTheCurrentFolder) {
  const auto cwd = fs::current_path();
  const auto key = lib::normalize_path_key("no-such-file.json");
  EXPECT_EQ(key, lib::normalize_path_key(cwd / "no-such-file.json"));
  // Absolute: "\\..." on Linux, "c:\\..." on Windows.
  EXPECT_EQ(key.rfind(lib::normalize_path_key(cwd) + "\\", 0), 0u) << key;
  EXPECT_TRUE(key.front() == '\\' || key.substr(1, 2) == ":\\") << key;
}

// Folder names from text (a request, the command line) reach the same files as names spelled in
// the program, on every platform: the tools' folders often have Japanese names.
TEST(PathFromUtf8, JapaneseAndOtherNamesReachTheSameFiles) {
  corvana_test::TempDir dir;
  struct Case {
    std::u8string name;
  } cases[] = {{u8"音ゲー"}, {u8"記録 フォルダ"}, {u8"Über-Ordner"}, {u8"plain"}, {u8"😀"}};
  for (const auto& c : cases) {
    const std::string name(c.name.begin(), c.name.end());
    const fs::path spelled = dir.path() / fs::path(c.name);
    fs::create_directories(spelled);
    corvana_test::write_file(spelled / "today_update.xml", name);

    const std::string text = lib::path_text(dir.path()) + "/" + name;
    const fs::path from_text = lib::path_from_utf8(text);
    EXPECT_EQ(lib::path_text(from_text), text) << name;
    EXPECT_EQ(from_text.filename(), fs::path(c.name)) << name;
    EXPECT_EQ(corvana_test::read_file(from_text / "today_update.xml"), name) << name;
    EXPECT_EQ(lib::normalize_path_key(from_text), lib::normalize_path_key(spelled)) << name;
  }
}

TEST(PathFromUtf8, InvalidSequencesComeBackAsReplacementCharacters) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"a\xff", "a\xEF\xBF\xBD"},
      {"\xE3\x81", "\xEF\xBF\xBD"},  // a cut-off character
  };
  for (const auto& c : cases) EXPECT_EQ(lib::path_text(lib::path_from_utf8(c.text)), c.shown) << c.text;
}
