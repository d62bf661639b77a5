#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace semver = corvana_arena_client_lib::semver;

namespace {
semver::Version v(const std::string& text) {
  const auto parsed = semver::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(semver::Version{});
}
}  // namespace

TEST(Semver, ParsesAndPrints) {
  EXPECT_EQ(v("1.2.3").to_string(), "1.2.3");
  EXPECT_EQ(v("v1.2.3").to_string(), "1.2.3");
  EXPECT_EQ(v("1.0.0-alpha.1+build.5").to_string(), "1.0.0-alpha.1+build.5");
}

TEST(Semver, RejectsInvalidVersions) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3",
                           "1.2.3-a..b", " 1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(semver::parse(text)) << text;
  }
}

TEST(Semver, FollowsPrecedence) {
  const std::vector<std::string> ordered = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                            "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                            "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(semver::compare(v(ordered[i]), v(ordered[i + 1])), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(semver::is_newer(v(ordered[i + 1]), v(ordered[i])));
    EXPECT_FALSE(semver::is_newer(v(ordered[i]), v(ordered[i + 1])));
  }
}

TEST(Semver, IgnoresBuildMetadata) {
  EXPECT_EQ(semver::compare(v("1.0.0+a"), v("1.0.0+b")), 0);
  EXPECT_FALSE(semver::is_newer(v("1.0.0+999"), v("1.0.0")));
}
