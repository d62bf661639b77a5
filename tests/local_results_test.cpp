#include "local_results.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lib = corvana_arena_client_lib;
namespace fs = std::filesystem;
using corvana_test::read_file;
using corvana_test::ScopedEnv;
using corvana_test::TempDir;

namespace {

TEST(SanitizeFileSegment, KeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"room_42", "room-42"},
      {"2025-03-14T18:38:46.242Z", "2025-03-14T18-38-46-242Z"},
      {"  ", "result"},
      {"___", "result"},
      {"", "result"},
      {"日本語の部屋", "result"},
      {"日本abc", "abc"},
      {"a日b", "a-b"},        // one "-" per character, not per byte
      {"a--b", "a--b"},       // inner runs stay
      {"-_x_-", "x"},
      {"Ø1", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::sanitize_file_segment(c.in), c.out) << c.in;
}

class SaveLocalResult : public ::testing::Test {
 protected:
  fs::path results() const { return dir.path() / "com.corvana.arena.client" / "room-results"; }

  std::string save_ok(const std::string& room, std::optional<std::string> created, const std::string& text) {
    auto saved = lib::save_local_result_json({room, std::move(created), text});
    EXPECT_TRUE(saved.ok()) << saved.error();
    return saved ? saved.value() : std::string();
  }

  TempDir dir;
  ScopedEnv data{corvana_test::kDataHomeVariable, dir.path().string().c_str()};
  ScopedEnv instance{"CORVANA_INSTANCE_ID", nullptr};
};

TEST_F(SaveLocalResult, NamesTheFileAfterCreationTimeAndRoom) {
  struct Case {
    std::string room;
    std::optional<std::string> created;
    std::string file;
  } cases[] = {
      {"ABC123", "2025-03-14T18:38:46.242Z", "2025-03-14T18-38-46-242Z-ABC123.json"},
      {"ABC123", std::nullopt, "unspecified-ABC123.json"},
      {"ABC123", "  ", "unspecified-ABC123.json"},
      {"!!!", std::nullopt, "unspecified-result.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_ok(c.room, c.created, "{}"), (results() / c.file).string());
    EXPECT_TRUE(fs::is_regular_file(results() / c.file)) << c.file;
  }
}

TEST_F(SaveLocalResult, StoresLineFeedsOnlyAndKeepsLoneCarriageReturns) {
  const auto path = save_ok("r1", "t", "{\r\n\"a\": \"x\ry\"\r\n}");
  EXPECT_EQ(read_file(path), "{\n\"a\": \"x\ry\"\n}");
}

TEST_F(SaveLocalResult, SavingTwiceKeepsOneFileWithTheSecondTextAndNoTemporary) {
  save_ok("r1", "t", "first");
  const auto path = save_ok("r1", "t", "second");
  EXPECT_EQ(read_file(path), "second");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(results())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t-r1.json"});
}

TEST_F(SaveLocalResult, InstanceVariableIsReadAtEverySave) {
  struct Case {
    const char* value;
    fs::path folder;
  } cases[] = {
      {" player 2 ", results() / "player-2"},
      {"", results()},
      {" \t ", results()},
      {"\xff\xfe", results()},  // not valid Unicode: no instance folder
  };
  for (const auto& c : cases) {
    ScopedEnv set("CORVANA_INSTANCE_ID", c.value);
    EXPECT_EQ(save_ok("room", "c", "{}"), (c.folder / "c-room.json").string()) << c.value;
  }
}

TEST_F(SaveLocalResult, ReadingAnswersTheSavedDocumentOfThatRoomAndTimeOrNothing) {
  save_ok("r1", "2025-03-14T18:38:46.242Z", "{\"entries\": [1]}");
  save_ok("r2", std::nullopt, "{}");
  struct Case {
    std::string room;
    std::optional<std::string> created;
    std::optional<std::string> text;
  } cases[] = {
      {"r1", "2025-03-14T18:38:46.242Z", "{\"entries\": [1]}"},
      {"r1", "2025-03-14T18:38:47.000Z", std::nullopt},  // another creation time: another file
      {"r2", std::nullopt, "{}"},
      {"r2", " ", "{}"},  // blank is "unspecified", as on save
      {"r3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = lib::read_local_result_json(c.room, c.created);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), c.text) << c.room;
  }
  fs::create_directories(results() / "c-dir.json");  // a folder in the way is a failure, not "nothing"
  EXPECT_FALSE(lib::read_local_result_json("dir", "c").ok());
}

class ClientState : public SaveLocalResult {
 protected:
  fs::path folder() const { return dir.path() / "com.corvana.arena.client" / "client-state"; }
};

TEST_F(ClientState, SavedTextIsReadBackUnderItsNameAndReplacedWhole) {
  EXPECT_EQ(lib::read_client_state("held-results").value(), std::nullopt);
  ASSERT_TRUE(lib::save_client_state("held-results", "[1,2]").ok());
  ASSERT_TRUE(lib::save_client_state("held-results", "[3]").ok());
  ASSERT_TRUE(lib::save_client_state("room-seats", "{}").ok());
  EXPECT_EQ(lib::read_client_state("held-results").value(), std::optional<std::string>("[3]"));
  EXPECT_EQ(read_file(folder() / "held-results.json"), "[3]");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"held-results.json", "room-seats.json"}));
  {
    ScopedEnv set("CORVANA_INSTANCE_ID", "p2");
    EXPECT_EQ(lib::read_client_state("held-results").value(), std::nullopt);
    ASSERT_TRUE(lib::save_client_state("held-results", "[4]").ok());
    EXPECT_EQ(read_file(folder() / "p2" / "held-results.json"), "[4]");
  }
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat((folder() / "held-results.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the seats' secrets
#endif
}

TEST_F(ClientState, NamesThatCouldLeaveTheFolderAreRefused) {
  for (const char* name : {"", "../settings", "a/b", "a\\b", "Held", "x.json", "a b",
                           "0123456789012345678901234567890123456789012345678901234567890123x"}) {
    EXPECT_FALSE(lib::is_client_state_name(name)) << name;
    auto saved = lib::save_client_state(name, "{}");
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error(), "Invalid client state name.");
    EXPECT_FALSE(lib::read_client_state(name).ok()) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "com.corvana.arena.client" / "settings.json"));
  EXPECT_TRUE(lib::is_client_state_name("room-seats-2"));
}

// The platforms' own words for the two failures below ("Not a directory", "Is a directory" on
// Linux; the folder in the way is access denied on Windows).
const std::string kNotADirectory = std::generic_category().message(ENOTDIR);
#ifdef _WIN32
const std::string kIsADirectory = std::system_category().message(ERROR_ACCESS_DENIED);
#else
const std::string kIsADirectory = std::generic_category().message(EISDIR);
#endif

TEST_F(SaveLocalResult, FailuresNameTheStepThatFailed) {
  {
    // The data folder is a file: the result folder cannot be created.
    corvana_test::write_file(dir.path() / "com.corvana.arena.client", "");
    auto saved = lib::save_local_result_json({"r", "c", "{}"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind(std::string("Failed to create result directory: ") + kNotADirectory, 0), 0u)
        << saved.error();
    fs::remove(dir.path() / "com.corvana.arena.client");
  }
  fs::create_directories(results());
  {
    fs::create_directories(results() / "c-r.json.tmp");  // the temporary path is taken by a folder
    auto saved = lib::save_local_result_json({"r", "c", "{}"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind(std::string("Failed to write temp result file: ") + kIsADirectory, 0), 0u)
        << saved.error();
  }
  {
    fs::create_directories(results() / "c-q.json" / "inside");  // the final path is a folder in use
    auto saved = lib::save_local_result_json({"q", "c", "{}"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("Failed to finalize result file: ", 0), 0u) << saved.error();
    // Nothing is cleaned up after a failure: the written temporary file stays.
    EXPECT_EQ(read_file(results() / "c-q.json.tmp"), "{}");
  }
}

#ifdef _WIN32
DWORD open_handles() {
  DWORD n = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &n);
  return n;
}

// Another program holding the earlier result without letting it be replaced (as a viewer may):
// after a brief retry the save fails and names the file, and nothing it opened stays open.
TEST_F(SaveLocalResult, AResultHeldByAnotherProgramFailsNamingItAndLeavesNoHandleOpen) {
  const auto path = save_ok("r", "c", "first");
  const HANDLE held = ::CreateFileW(fs::path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const DWORD before = open_handles();
  auto saved = lib::save_local_result_json({"r", "c", "second"});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("Failed to finalize result file: " + path + " is in use by another program: ", 0), 0u)
      << saved.error();
  EXPECT_EQ(open_handles(), before);
  ::CloseHandle(held);
  // Once it is let go, the next save replaces it.
  EXPECT_EQ(save_ok("r", "c", "third"), path);
  EXPECT_EQ(read_file(path), "third");
}
#else
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A temporary path that cannot be synced (a pipe: fsync answers EINVAL) fails the save, and the
// descriptor opened for it is closed all the same.
TEST_F(SaveLocalResult, AFailedSyncIsReportedAndLeavesNoDescriptorOpen) {
  fs::create_directories(results());
  const fs::path temp = results() / "c-r.json.tmp";
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  const int reader = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // so the writer's open does not block
  ASSERT_GE(reader, 0);
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    auto saved = lib::save_local_result_json({"r", "c", "{}"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Failed to write temp result file: Invalid argument (os error 22)");
  }
  EXPECT_EQ(open_descriptors(), before);
  ::close(reader);
}

#endif

}  // namespace
