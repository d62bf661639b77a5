// A result announced is a result kept: the server process is killed (SIGKILL, no shutdown
// path at all) the moment a player reads RESULT_READY, started again on the same store, and
// the match's ratings and history must be in its database: the SQLite file of its data folder,
// or the PostgreSQL database it was given.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>
#include <optional>

#include "arena_test_support.hpp"
#include "test_postgres.hpp"

using namespace arena_test;

namespace {

// corvana-arena-server as a child process with an ephemeral port.
class ServerProcess {
 public:
  // Returns once the child has printed its listening line and port is filled in, so a caller can
  // connect at once. It throws if that first line is missing or says something else.
  ServerProcess(const std::filesystem::path& data_dir, const std::string& database) {
    std::string dir = data_dir.string(), charts = fixture("chart-master.json");
    std::vector<std::string> args = {"corvana-arena-server", "--port", "0", "--data-dir", dir, "--chart-master", charts,
                                     "--first-round-lead-seconds", "0", "--result-phase-seconds", "0",
                                     "--play-start-seconds", "0", "--seed", "3"};
    // The database through the environment, as a deployment with a password in it would give it.
    std::vector<std::string> env;
    // An inherited variable is dropped first. Otherwise a setting in the tester's own shell would
    // send the SQLite run to another database, or stand beside the one added below.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("CORVANA_ARENA_DATABASE=")) env.emplace_back(*e);
    if (!database.empty()) env.push_back("CORVANA_ARENA_DATABASE=" + database);
    // execve wants arrays of pointers that end in a null pointer. The pointers refer to the
    // strings in args and env, so neither vector may change after this.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The listening line is read from the child's standard error, so that stream becomes the
      // pipe's write end. Both original descriptors can then be closed.
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      execve(CORVANA_ARENA_SERVER_BIN, argv.data(), envp.data());
      // Reached only if execve fails. _exit skips the exit handlers and stream buffers that the
      // fork copied from the test process.
      _exit(127);
    }
    // While the parent held the write end open, a child that died early would never produce end of
    // file, and fgets would wait forever.
    close(out[1]);
    // The server says where it listens on its first line.
    FILE* f = fdopen(out[0], "r");
    char line[512];
    if (!f || !std::fgets(line, sizeof line, f)) throw std::runtime_error("the server did not start");
    if (std::string(line).find("listening on") == std::string::npos)
      throw std::runtime_error(std::string("the server did not start: ") + line);
    std::string text(line);
    auto colon = text.rfind(':', text.find(" (charts"));
    port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
    std::fclose(f);
  }
  // The check on pid_ matters: kill with a process id of -1 would signal every process the user is
  // allowed to signal.
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // kill only sends the signal. waitpid then waits until the process is really gone, so its hold
  // on the database has ended before a second server opens it. Setting pid_ to -1 leaves the
  // destructor nothing to do.
  void kill_hard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint16_t port = 0;

 private:
  pid_t pid_ = -1;
};

// Returns the first column of the first row, or -1 when the query yields no row, a value none of
// the expectations below ask for. The file is opened read-only so that the check cannot alter what
// it examines.
long long count(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  long long n = -1;
  if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

std::string key_text(const json::value& k) {
  return std::string(k.at("play_style").as_string()) + "::" + std::string(k.at("difficulty").as_string()) +
         "::" + std::string(k.at("title_search_key").as_string());
}

}  // namespace

enum class StoreKind { Sqlite, Postgres };

// The parameter chooses the store, and the same test body runs once for each.
class Durability : public ::testing::TestWithParam<StoreKind> {};

TEST_P(Durability, RatingsOfAnAnnouncedMatchSurviveAKillRightAfterResultReady) {
  // The process id keeps test runs at the same time apart. Both parameters can share one process
  // and so one path, which is why the folder is emptied first.
  auto dir = std::filesystem::temp_directory_path() / ("arena-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string database = GetParam() == StoreKind::Postgres ? arena_test::fresh_postgres_database() : "";
  std::string room;
  json::object result;
  {
    // The first server lives in this inner scope, while room and result are declared outside
    // because they are compared with the database after it is gone.
    ServerProcess server(dir, database);
    auto charts = TestServer::request_to(server.port, http::verb::get, "/api/charts?play_style=SP&limit=2");
    ASSERT_EQ(charts.status, 200u);
    const auto& list = charts.body.at("charts").as_array();
    ASSERT_EQ(list.size(), 2u);
    json::object settings{{"visibility", "PUBLIC"}, {"join_code", nullptr}, {"mode", "ARENA"},
                          {"win_metric", "SCORE"},  {"play_style", "SP"},   {"level_filter", "ANY"},
                          {"room_comment", ""},     {"max_players", 2}};
    auto created = TestServer::request_to(server.port, http::verb::post, "/api/rooms", json::serialize(settings));
    ASSERT_EQ(created.status, 201u) << created.raw.body();
    room = std::string(created.body.at("room_id").as_string());

    WsClient host(server.port, room, "host-id"), guest(server.port, room, "guest-id");
    host.join("HOST");
    host.expect("ROOM_JOIN_ACCEPTED");
    guest.join("GUEST");
    guest.expect("ROOM_JOIN_ACCEPTED");
    // The two players use separate connections, so nothing orders their messages by itself. The
    // syncs stand between the guest's readiness and the host's start.
    guest.send("READY_SET", {{"ready", true}});
    guest.sync();
    host.sync();
    host.send("START_MATCH", {{"request_id", "start"}});
    host.expect("ROOM_NOTIFICATION");
    guest.expect("ROOM_NOTIFICATION");
    // The players pick different charts, and the two picks make up the two frozen rounds.
    host.send("PICK_SUBMIT", {{"request_id", "p-h"}, {"pick_chart_key", list[0].at("chart_key")}});
    guest.send("PICK_SUBMIT", {{"request_id", "p-g"}, {"pick_chart_key", list[1].at("chart_key")}});
    auto frozen = host.expect("PICK_FROZEN").at("frozen_rounds").as_array();
    ASSERT_EQ(frozen.size(), 2u);
    for (int round = 0; round < 2; ++round) {
      std::string chart = key_text(frozen[round].at("expected_key"));
      EXPECT_EQ(host.expect("ROUND_BEGIN").at("round_index"), round);
      for (WsClient* c : {&host, &guest}) {
        std::string id = c->player_id();
        // a and b are the first two separators, and all that follows b is the title. In
        // "SP::ANOTHER::fox::trot" a is 2 and b is 11, which gives "SP", "ANOTHER" and
        // "fox::trot".
        auto a = chart.find("::"), b = chart.find("::", a + 2);
        c->send("RESULT_SUBMIT", {{"request_id", "r" + std::to_string(round) + id},
                                  {"round_index", round},
                                  {"observed_key",
                                   {{"play_style", chart.substr(0, a)},
                                    {"difficulty", chart.substr(a + 2, b - a - 2)},
                                    {"title_search_key", chart.substr(b + 2)}}},
                                  {"metric_value", id == "host-id" ? 3000 : 2000}});
      }
      host.expect("ROUND_ENDED");
    }
    result = host.expect("RESULT_READY");
    // Nothing is exchanged between reading the result and the kill, so whatever the server had put
    // off storing would be lost.
    server.kill_hard();
  }
  ASSERT_TRUE(result.at("summary").at("is_rated").as_bool());
  // The announced rating is kept to be compared with the stored one, so the test does not depend
  // on the rating formula.
  auto after = result.at("summary").at("rating_after").as_int64();
  EXPECT_GT(after, 1500);  // the host won both rounds

  // Started again on the same store: it opens it, and the match is in it.
  ServerProcess again(dir, database);
  EXPECT_EQ(TestServer::request_to(again.port, http::verb::get, "/healthz").status, 200u);
  // The same SQL is run against either store, so the queries must stay within what SQLite and
  // PostgreSQL both accept.
  auto number = [&](const std::string& sql) {
    return database.empty() ? count(dir / "arena.sqlite3", sql) : arena_test::postgres_number(database, sql);
  };
  // One row for each of the two players.
  EXPECT_EQ(number("SELECT COUNT(*) FROM rating_history WHERE room_id = '" + room + "'"), 2);
  EXPECT_EQ(number("SELECT rating FROM ratings WHERE player_id = 'host-id' AND series = 'ARENA_SP'"), after);
  EXPECT_EQ(number("SELECT rating_after FROM rating_history WHERE player_id = 'guest-id'"),
            result.at("per_player").at("players").as_array().at(1).at("rating_after").as_int64());
  // Given a database, the server keeps no SQLite file beside it.
  if (!database.empty()) {
    EXPECT_FALSE(std::filesystem::exists(dir / "arena.sqlite3"));
  }
  // The second server is still running here, as it is destroyed at the end of the test. With an
  // error_code, a failed clean-up does not throw.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(, Durability, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                           // Gives the two runs readable names in place of the default index
                           // numbers.
                           return info.param == StoreKind::Sqlite ? std::string("Sqlite") : std::string("Postgres");
                         });
