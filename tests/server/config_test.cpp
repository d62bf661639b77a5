/*
 * Checks how command-line arguments and environment variables become a server configuration, and
 * what the help text promises about them. The tests go through one helper that replaces the real
 * environment with a map, so the outcome does not depend on the machine. A failure is reported as
 * text in the result's error field, which is why the tests look at error before they trust the
 * parsed values. Single settings take the flag over the environment, while list settings collect
 * the values of both.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "config.hpp"

using namespace corvana::arena;

namespace {
// An absent variable is reported as nullopt, which keeps it distinct from one that is set but
// empty. The lambda refers to env by reference, which holds because parse_config is called and
// finished within this function.
ConfigResult parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return parse_config(args, [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}
}  // namespace

TEST(ServerConfig, DefaultsMatchTheRoomRules) {
  auto r = parse({});
  ASSERT_TRUE(r.error.empty());
  EXPECT_EQ(r.config.address, "127.0.0.1");
  EXPECT_EQ(r.config.port, 8787);
  // Durations are kept in milliseconds although the flags take seconds: 120'000 here is two
  // minutes.
  EXPECT_EQ(r.config.durations.picking, 120'000);
  EXPECT_EQ(r.config.durations.result_phase, 15'000);
  EXPECT_EQ(r.config.durations.soft_ttl, 180'000);
  EXPECT_EQ(r.config.durations.result_deadline, 60'000);
  EXPECT_EQ(r.config.durations.match_ttl, 1'800'000);
}

TEST(ServerConfig, FlagsWinOverEnvironmentInBothSpellings) {
  // The port is set in both places to show which wins, while the address and the rejoin time come
  // from the environment alone. Seconds are converted on the way in: 0.5 becomes 500 ms and 3
  // becomes 3000 ms.
  auto r = parse({"--port", "9000", "--picking-seconds=0.5", "--data-dir", "/tmp/x", "--cors-origin",
                  "http://example.test"},
                 {{"CORVANA_ARENA_PORT", "1234"}, {"CORVANA_ARENA_ADDRESS", "0.0.0.0"},
                  {"CORVANA_ARENA_REJOIN_SECONDS", "3"}});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.config.port, 9000);
  EXPECT_EQ(r.config.address, "0.0.0.0");
  EXPECT_EQ(r.config.durations.picking, 500);
  EXPECT_EQ(r.config.durations.rejoin, 3000);
  EXPECT_EQ(r.config.data_dir, "/tmp/x");
  EXPECT_EQ(r.config.cors_origins, std::vector<std::string>{"http://example.test"});
}

TEST(ServerConfig, RefusesBadInput) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  // Each fragment is just the part of the message that must name the culprit, so the wording
  // around it can change. Fractions depend on the option: --picking-seconds takes 0.5 in the test
  // above, but --soft-ttl-seconds refuses 1.5.
  for (const auto& c : std::vector<Case>{{{"--port", "70000"}, "--port"},
                                         {{"--picking-seconds", "-1"}, "--picking-seconds"},
                                         {{"--soft-ttl-seconds", "1.5"}, "--soft-ttl-seconds"},
                                         {{"--bogus", "1"}, "unknown option"},
                                         {{"--port"}, "needs a value"},
                                         {{"stray"}, "unexpected argument"}}) {
    auto r = parse(c.args);
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
  }
  // The error has to name the variable and not the matching flag, because that is where the user
  // must look for the bad value.
  auto env = parse({}, {{"CORVANA_ARENA_PORT", "abc"}});
  EXPECT_NE(env.error.find("CORVANA_ARENA_PORT"), std::string::npos);
}

TEST(ServerConfig, HelpListsEveryOption) {
  EXPECT_TRUE(parse({"--help"}).show_help);
  auto text = help_text();
  for (const char* flag : {"--address", "--port", "--data-dir", "--chart-master", "--ready-check-seconds",
                           "--picking-seconds", "--first-round-lead-seconds", "--result-phase-seconds",
                           "--play-start-seconds", "--soft-ttl-seconds", "--result-deadline-seconds",
                           "--match-ttl-seconds", "--rejoin-seconds", "CORVANA_ARENA_PORT"})
    EXPECT_NE(text.find(flag), std::string::npos) << flag;
}

TEST(ServerConfig, HelpKeepsEveryOptionApartFromItsText) {
  std::istringstream in(help_text());
  std::string line;
  std::optional<std::size_t> column;
  int options = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("  --")) continue;
    ++options;
    // The search starts at index 4, just past the two spaces and two dashes, and so ends at the
    // blank after the option's name.
    auto name_end = line.find(' ', 4);
    // " VALUE " is seven characters long, so adding 6 moves name_end from the blank before the
    // word to the blank after it. The gap measured below then starts after the placeholder.
    if (line.compare(name_end, 7, " VALUE ") == 0) name_end += 6;
    auto text = line.find_first_not_of(' ', name_end);
    ASSERT_NE(text, std::string::npos) << line;
    EXPECT_GE(text - name_end, 2u) << line;
    // The first option sets the column and the later ones must match it, so a long new option that
    // pushes its text to the right fails here.
    if (!column) column = text;
    EXPECT_EQ(text, *column) << line;
  }
  // Without this count the test would pass with nothing checked if the help changed its
  // indentation and no line matched the prefix.
  EXPECT_GT(options, 20);
  for (const char* flag : {"--allow-origin", "--room-create-per-minute", "--room-create-burst", "--feedback-per-minute",
                           "--feedback-burst"})
    EXPECT_NE(help_text().find(flag), std::string::npos) << flag;
}

TEST(ServerConfig, OriginsAndPerAddressLimits) {
  // Origins add up instead of replacing each other: the two from the environment come first, then
  // the flags in the order given.
  auto r = parse({"--allow-origin", "https://one.example", "--allow-origin=https://two.example",
                  "--room-create-per-minute", "0", "--feedback-burst", "7"},
                 {{"CORVANA_ARENA_ALLOW_ORIGINS", "https://env.example,https://env2.example"}});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.config.cors_origins, (std::vector<std::string>{"https://env.example", "https://env2.example",
                                                             "https://one.example", "https://two.example"}));
  // A rate of zero is a valid setting, whereas a burst of zero is refused below. The two limits
  // left unset keep their default of 5.
  EXPECT_EQ(r.config.room_create_per_minute, 0);
  EXPECT_EQ(r.config.room_create_burst, 5);
  EXPECT_EQ(r.config.feedback_per_minute, 5);
  EXPECT_EQ(r.config.feedback_burst, 7);
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--room-create-burst", "0"},
                                                               {"--feedback-per-minute", "-1"},
                                                               {"--room-create-per-minute", "x"}})
    EXPECT_FALSE(parse(bad).error.empty()) << bad[0];
}

TEST(ServerConfig, TrustedProxiesAreAddressesRepeatedOrListed) {
  auto r = parse({"--trusted-proxy", "127.0.0.1", "--trusted-proxy=::1, 10.0.0.2", "--trusted-proxy",
                  "::FFFF:192.0.2.1"},
                 {{"CORVANA_ARENA_TRUSTED_PROXIES", "192.0.2.9,,2001:DB8::1"}});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // In one canonical form, the environment's first.
  EXPECT_EQ(r.config.trusted_proxies,
            (std::vector<std::string>{"192.0.2.9", "2001:db8::1", "127.0.0.1", "::1", "10.0.0.2", "192.0.2.1"}));
  EXPECT_TRUE(parse({}).config.trusted_proxies.empty());
  // Host names, network ranges, ports, shortened addresses and bracketed IPv6 are all refused, as
  // an entry has to be one complete address.
  for (const char* bad : {"proxy.example.org", "10.0.0.0/8", "127.0.0.1:80", "1.2.3", "[::1]"}) {
    auto e = parse({"--trusted-proxy", bad});
    EXPECT_NE(e.error.find("--trusted-proxy"), std::string::npos) << bad << ": " << e.error;
  }
}

TEST(ServerConfig, DatabaseFromFlagOrEnvironmentAndNeverRepeated) {
  EXPECT_EQ(parse({}).config.database, "");  // the SQLite file in the data folder
  auto env = parse({}, {{"CORVANA_ARENA_DATABASE", "host=db.internal dbname=arena user=arena"}});
  ASSERT_TRUE(env.error.empty()) << env.error;
  EXPECT_EQ(env.config.database, "host=db.internal dbname=arena user=arena");
  // Unlike the origin and proxy lists, the flag replaces the environment's value here.
  auto flag = parse({"--database", "postgresql://arena@db.internal/arena"},
                    {{"CORVANA_ARENA_DATABASE", "host=elsewhere"}});
  ASSERT_TRUE(flag.error.empty()) << flag.error;
  EXPECT_EQ(flag.config.database, "postgresql://arena@db.internal/arena");

  // A value that is no connection string is refused without being repeated: it may hold a password.
  for (const std::string bad : {"host=db password=Sw0rdfish-1 stray", "postgresql://arena:Sw0rdfish-1@db/x?bogus=1",
                                "password='Sw0rdfish-1"}) {
    // Both ways in are tried for each value, since the message must name the one that was used.
    for (const auto& [r, origin] : {std::pair{parse({"--database", bad}), "--database"},
                                    std::pair{parse({}, {{"CORVANA_ARENA_DATABASE", bad}}), "CORVANA_ARENA_DATABASE"}}) {
      EXPECT_NE(r.error.find(origin), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("connection string"), std::string::npos) << r.error;
      // The search leaves out the password's ending, so a message that repeats just this part of
      // it fails as well.
      EXPECT_EQ(r.error.find("Sw0rdfish"), std::string::npos) << r.error;
    }
  }
  auto help = help_text();
  for (const char* word : {"--database", "CORVANA_ARENA_DATABASE", "~/.pgpass", "PGPASSWORD"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}
