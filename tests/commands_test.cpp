/*
 * Sends backend commands through a CommandTable, each as a name with JSON arguments, and checks
 * the reply. The fixture registers the commands against a source watcher whose events go to a
 * recording sink, and against a folder picker that answers with the `picked` field. Tests use ok()
 * when a command must succeed and call() when the failure text matters; an empty sink afterwards
 * shows that the watcher sent no event. Two further tests cover commands that throw and a process
 * that has run out of file descriptors.
 */
#include "commands.hpp"
#include "core/path_key.hpp"

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace lib = corvana_arena_client_lib;
namespace json = boost::json;
using corvana_test::RecordingSink;
using corvana_test::TempDir;

namespace {

// The order of the members matters: the sink is built before the watcher that reports to it and
// outlives it, since members are destroyed in reverse order.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // The picker reads `picked` at the moment of the call, so a test can change the answer between
    // two calls.
    lib::register_backend_commands(table, watcher, [this] { return picked; });
  }

  // The callback writes to locals by reference, so the command has to answer before dispatch
  // returns. A command that stays silent leaves the `no reply` failure and a count of 0, and one
  // that answers twice is caught by the same count. The arguments must be a JSON object, or
  // as_object throws.
  lib::CommandOutcome call(std::string_view command, std::string_view args_json = "{}") {
    lib::CommandOutcome result = lib::CommandOutcome::failure("no reply");
    int replies = 0;
    table.dispatch(command, json::parse(args_json).as_object(), [&](lib::CommandOutcome outcome) {
      result = std::move(outcome);
      ++replies;
    });
    EXPECT_EQ(replies, 1) << command;
    return result;
  }

  // Uses EXPECT because googletest's ASSERT macros need a function that returns void. After a
  // failed command the value is still returned, so a later check in the test may fail as well.
  json::value ok(std::string_view command, std::string_view args_json = "{}") {
    auto outcome = call(command, args_json);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return outcome.value;
  }

  RecordingSink sink;
  lib::SourceWatcherManager watcher{sink};
  lib::CommandTable table;
  std::optional<std::string> picked;
  TempDir dir;
};

// Goes through the JSON library so that backslashes in Windows paths are escaped. The two notebook
// paths default to empty text but are still written, since the command rejects a request that
// lacks one of them.
std::string paths_json(const std::string& daken, const std::string& exp = "", const std::string& rec = "") {
  return json::serialize(json::object{
      {"dakenTodayUpdateXml", daken}, {"notebookExportRecentJson", exp}, {"notebookRecordsRecentJson", rec}});
}

TEST_F(CommandsTest, StateRightAfterStartUpIsIdleNotStarted) {
  // Comparing the serialised text also fixes the member names, their order, and that unset members
  // appear as null.
  EXPECT_EQ(json::serialize(ok("get_source_watcher_state")),
            R"({"status":"IDLE","source":null,"watchedPaths":[],"detail":"Watcher not started.","lastEventAtMs":null})");
  EXPECT_EQ(sink.size(), 0u);
}

TEST_F(CommandsTest, ArgumentErrorsNameTheArgumentCommandAndReason) {
  const std::string valid_paths = paths_json("/tmp/x.xml");
  // The cases run from a missing `request` to wrong types and missing fields inside it. A wrong
  // type names what was found and what was expected; a missing field is just named. Source names
  // are matched with their letter case, so `INF_DAKEN_COUNTER` is an unknown variant. `createdAt`
  // may be left out when a result is saved, but `false` is refused.
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"start_source_watcher", "{}", "invalid args `request` for command `start_source_watcher`: command requires the argument `request`"},
      {"start_source_watcher", R"({"request": 5})", "invalid args `request` for command `start_source_watcher`: invalid type: an integer, expected a map"},
      {"start_source_watcher", R"({"request": {"sourcePaths": )" + valid_paths + "}}",
       "invalid args `request` for command `start_source_watcher`: missing field `source`"},
      {"start_source_watcher", R"({"request": {"source": 1, "sourcePaths": )" + valid_paths + "}}",
       "invalid args `request` for command `start_source_watcher`: invalid type: an integer, expected a string for field `source`"},
      {"start_source_watcher", R"({"request": {"source": "INF_DAKEN_COUNTER", "sourcePaths": )" + valid_paths + "}}",
       "invalid args `request` for command `start_source_watcher`: unknown variant `INF_DAKEN_COUNTER`, expected `inf_daken_counter` or `inf-notebook` for field `source`"},
      // All three paths are required, whichever source is chosen.
      {"start_source_watcher",
       R"({"request": {"source": "inf_daken_counter", "sourcePaths": {"dakenTodayUpdateXml": "/tmp/x.xml", "notebookExportRecentJson": ""}}})",
       "invalid args `request` for command `start_source_watcher`: missing field `notebookRecordsRecentJson`"},
      {"start_source_watcher",
       R"({"request": {"source": "inf_daken_counter", "sourcePaths": {"dakenTodayUpdateXml": null, "notebookExportRecentJson": "", "notebookRecordsRecentJson": ""}}})",
       "invalid args `request` for command `start_source_watcher`: invalid type: null, expected a string for field `dakenTodayUpdateXml`"},
      {"validate_source_directory", R"({"request": {"source": "inf-notebook"}})",
       "invalid args `request` for command `validate_source_directory`: missing field `directoryPath`"},
      {"save_local_result_json", R"({"request": {"roomId": 7, "jsonText": "{}"}})",
       "invalid args `request` for command `save_local_result_json`: invalid type: an integer, expected a string for field `roomId`"},
      {"save_local_result_json", R"({"request": {"roomId": "r", "createdAt": false, "jsonText": "{}"}})",
       "invalid args `request` for command `save_local_result_json`: invalid type: a boolean, expected a string for field `createdAt`"},
      {"save_local_result_json", R"({"request": {"roomId": "r"}})",
       "invalid args `request` for command `save_local_result_json`: missing field `jsonText`"},
      {"no_such_command", "{}", "unknown command no_such_command"},
  };
  for (const auto& c : cases) {
    auto outcome = call(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << c.args;
    EXPECT_EQ(outcome.error, c.error) << c.args;
  }
  // None of them ran: the watcher was never touched.
  EXPECT_EQ(sink.size(), 0u);
  EXPECT_EQ(ok("get_source_watcher_state").at("status"), "IDLE");
}

TEST_F(CommandsTest, StartUsesOnlyTheChosenSourcesPathsAndIgnoresExtraMembers) {
  const std::string target = (dir / "today_update.xml").string();
  // The chosen path is padded with spaces and the others are blank: the state must list the
  // trimmed path alone. The file has not been created, so the watcher can start before the tool
  // has written anything.
  auto state = ok("start_source_watcher", R"({"request": {"source": "inf_daken_counter", "comment": "extra", "sourcePaths": )" +
                                              paths_json("  " + target + " ", "  ", "") + "}}");
  EXPECT_EQ(state.at("status"), "RUNNING");
  EXPECT_EQ(state.at("source"), "inf_daken_counter");
  EXPECT_EQ(json::serialize(state.at("watchedPaths")), json::serialize(json::array{json::value(target)}));
  EXPECT_EQ(state.at("detail"), "Watching source files.");

  auto stopped = ok("stop_source_watcher");
  EXPECT_EQ(stopped.at("status"), "STOPPED");
  EXPECT_EQ(stopped.at("detail"), "Watcher stopped from client.");
  // Both events are already in the sink when the stop command has answered.
  EXPECT_EQ(sink.kinds(), (std::vector<std::string>{"STARTED", "STOPPED"}));
}

TEST_F(CommandsTest, StartFailureIsTheCommandsErrorText) {
  // The path of the other source is filled in, but that does not help: the notebook needs its own.
  // The arguments are well formed, so the error text arrives without the `invalid args` prefix.
  auto outcome = call("start_source_watcher", R"({"request": {"source": "inf-notebook", "sourcePaths": )" +
                                                  paths_json("/x/today_update.xml", " ", " ") + "}}");
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Set inf-notebook / export/recent.json before starting the watcher.");
}

TEST_F(CommandsTest, ValidateSourceDirectoryListsMissingFilesInOrder) {
  const auto root = dir.path();
  std::filesystem::create_directories(root / "records");
  // Gives the root one of the two notebook files, so `export/recent.json` is the single one
  // reported there; the absent folder reports both.
  corvana_test::write_file(root / "records" / "summary.json", "{}");
  std::filesystem::create_directories(root / "daken" / "today_update.xml");  // a folder, not a file
  std::filesystem::create_directories(root / "linked");
  corvana_test::write_file(root / "real.xml", "<items/>");
  // A link to a real file counts as present, while the dangling link below counts as missing,
  // since the check follows links to their target.
  corvana_test::make_symlink(root / "real.xml", root / "linked" / "today_update.xml", false);
  std::filesystem::create_directories(root / "broken");
  corvana_test::make_symlink(root / "nowhere.xml", root / "broken" / "today_update.xml", false);
  const std::filesystem::path japanese = root / std::filesystem::path(u8"音ゲー ツール");
  std::filesystem::create_directories(japanese);
  corvana_test::write_file(japanese / "today_update.xml", "<items/>");
  const std::filesystem::path japanese_absent = root / std::filesystem::path(u8"記録");
  const auto text = [](const std::filesystem::path& p) { return lib::path_text(p); };

  // A padded folder is trimmed before the file names are appended. A blank folder, U+3000
  // included, yields an empty list and not an error.
  struct Case {
    std::string source;
    std::string folder;
    std::vector<std::string> missing;
    bool through_link = false;
  } cases[] = {
      {"inf-notebook", text(root), {text(root / "export" / "recent.json")}},
      {"inf-notebook", "  " + text(root) + "\t", {text(root / "export" / "recent.json")}},
      {"inf_daken_counter", text(root / "daken"), {text(root / "daken" / "today_update.xml")}},
      {"inf_daken_counter", text(root / "linked"), {}, true},
      {"inf_daken_counter", text(root / "broken"), {text(root / "broken" / "today_update.xml")}, true},
      {"inf-notebook", text(root / "absent"),
       {text(root / "absent" / "export" / "recent.json"), text(root / "absent" / "records" / "summary.json")}},
      {"inf_daken_counter", text(japanese), {}},
      {"inf_daken_counter", text(japanese_absent), {text(japanese_absent / "today_update.xml")}},
      {"inf-notebook", " \u3000 ", {}},
      {"inf_daken_counter", "", {}},
  };
  for (const auto& c : cases) {
    // Wine 8 makes symbolic links but cannot open a path through one; Windows itself can.
    if (c.through_link && corvana_test::running_under_wine()) continue;
    auto result = ok("validate_source_directory",
                     json::serialize(json::object{{"request", json::object{{"source", c.source}, {"directoryPath", c.folder}}}}));
    json::array expected;
    for (const auto& m : c.missing) expected.emplace_back(m);
    EXPECT_EQ(json::serialize(result), json::serialize(json::object{{"missingPaths", expected}})) << c.source << " " << c.folder;
  }
  EXPECT_EQ(sink.size(), 0u);
}

TEST_F(CommandsTest, PickDirectoryAnswersNullWhenCancelledAndThePathOtherwise) {
  EXPECT_TRUE(ok("pick_directory").is_null());
  picked = "/home/player/ツール";
  EXPECT_EQ(ok("pick_directory"), "/home/player/ツール");
  // The byte 0xFF cannot occur in UTF-8. It comes back as EF BF BD, the replacement character
  // U+FFFD, so the reply stays valid text.
  picked = std::string("/bad/\xff");
  EXPECT_EQ(ok("pick_directory"), "/bad/\xEF\xBF\xBD");
}

TEST_F(CommandsTest, SaveLocalResultWithoutCreatedAtWritesUnspecifiedFile) {
  // Points the data folder at the temporary directory, so the result is not written to the user's
  // own.
  corvana_test::ScopedEnv data(corvana_test::kDataHomeVariable, dir.path().string().c_str());
  corvana_test::ScopedEnv instance("CORVANA_INSTANCE_ID", nullptr);
  auto result = ok("save_local_result_json", R"({"request": {"roomId": "ABC123", "jsonText": "{\"a\":1}"}})");
  const auto expected = dir.path() / "com.corvana.arena.client" / "room-results" / "unspecified-ABC123.json";
  EXPECT_EQ(result.at("filePath"), json::value(expected.string()));
  EXPECT_EQ(corvana_test::read_file(expected), R"({"a":1})");
}

TEST_F(CommandsTest, ResultAndClientStateReadsAnswerTheStoredTextOrNull) {
  corvana_test::ScopedEnv data(corvana_test::kDataHomeVariable, dir.path().string().c_str());
  corvana_test::ScopedEnv instance("CORVANA_INSTANCE_ID", nullptr);
  const auto room = R"({"request": {"roomId": "R1", "createdAt": "c"}})";
  // Reading a result that was not saved succeeds with null; it is not a failure. The later read
  // finds the text because it gives the same room id and `createdAt` as the save.
  EXPECT_EQ(ok("read_local_result_json", room), (json::object{{"jsonText", nullptr}}));
  ok("save_local_result_json", R"({"request": {"roomId": "R1", "createdAt": "c", "jsonText": "{\"a\":1}"}})");
  EXPECT_EQ(ok("read_local_result_json", room), (json::object{{"jsonText", R"({"a":1})"}}));

  const auto held = R"({"request": {"name": "held-results"}})";
  EXPECT_EQ(ok("read_client_state", held), (json::object{{"jsonText", nullptr}}));
  EXPECT_EQ(ok("save_client_state", R"({"request": {"name": "held-results", "jsonText": "[]"}})"), json::value(nullptr));
  EXPECT_EQ(ok("read_client_state", held), (json::object{{"jsonText", "[]"}}));

  auto refused = call("save_client_state", R"({"request": {"name": "../x", "jsonText": "[]"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Invalid client state name.");
  auto missing = call("save_client_state", R"({"request": {"name": "held-results"}})");
  EXPECT_EQ(missing.error, "invalid args `request` for command `save_client_state`: missing field `jsonText`");
}

// Whatever a command throws, the call is rejected once with a message and the app goes on.
TEST(CommandTable, EveryFailureIsARejectionWithAMessage) {
  lib::CommandTable table;
  // A std::exception contributes its what() text. The int thrown by the next command has none, so
  // the message falls back to `unknown error`.
  table.add_sync("throws", [](const json::object&) -> lib::CommandOutcome { throw std::runtime_error("disk on fire"); });
  table.add_sync("throws_anything", [](const json::object&) -> lib::CommandOutcome { throw 42; });
  // The first reply stands: the exception that follows must not produce a second one, so the
  // caller sees one reply, and it is a success.
  table.add("answers_then_throws", [](const json::object&, lib::Reply reply) {
    reply(lib::CommandOutcome::success(true));
    throw std::logic_error("late");
  });
  struct Case {
    std::string command;
    bool ok;
    std::string error;
  } cases[] = {
      {"throws", false, "throws failed: disk on fire"},
      {"throws_anything", false, "throws_anything failed: unknown error"},
      {"answers_then_throws", true, ""},
  };
  for (const auto& c : cases) {
    std::vector<lib::CommandOutcome> replies;
    table.dispatch(c.command, {}, [&](lib::CommandOutcome outcome) { replies.push_back(std::move(outcome)); });
    ASSERT_EQ(replies.size(), 1u) << c.command;
    EXPECT_EQ(replies[0].ok, c.ok) << c.command;
    EXPECT_EQ(replies[0].error, c.error) << c.command;
  }
}

#ifndef _WIN32
// Out of file descriptors, the watcher cannot start: the command says so and nothing changes.
// (Windows has no small per-process limit on handles that a test could reach.)
TEST_F(CommandsTest, StartWithoutDescriptorsLeftIsRejectedAndTheAppGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe memory through a pipe of their own: without descriptors their checks
  // report nonsense. The plain and ThreadSanitizer builds run this test.
  GTEST_SKIP() << "needs descriptors for the sanitizer's own checks";
#endif
  const std::string request = R"({"request": {"source": "inf_daken_counter", "sourcePaths": )" +
                              paths_json((dir / "today_update.xml").string()) + "}}";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> taken;
  lib::CommandOutcome outcome = lib::CommandOutcome::failure("not called");
  {
    rlimit tight = saved;
    // Lowers the soft limit alone, which an unprivileged process may raise again up to the hard
    // limit. With 64 the loop below ends quickly; it opens files until open() fails, so that no
    // descriptor is left for the watcher.
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    outcome = call("start_source_watcher", request);
    // Descriptors and limit are restored before the outcome is checked, because a failing ASSERT
    // leaves the function at once and would otherwise starve the tests that follow.
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  ASSERT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.error.starts_with("Failed to start the watcher: ")) << outcome.error;
  EXPECT_EQ(ok("get_source_watcher_state").at("status"), "IDLE");
  EXPECT_EQ(sink.size(), 0u);
  // With descriptors back, the same command works.
  EXPECT_EQ(ok("start_source_watcher", request).at("status"), "RUNNING");
}
#endif

}  // namespace
