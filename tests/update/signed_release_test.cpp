#include "update/signed_release.hpp"

#include <gtest/gtest.h>

namespace release = corvana_arena_client_lib::signed_release;

TEST(SignedRelease, TheCommentNamesProductVersionAndPlatform) {
  EXPECT_EQ(release::trusted_comment("1.0.1", "linux-x86_64"), "corvana-dadir 1.0.1 linux-x86_64");
}

TEST(SignedRelease, AcceptsOnlyTheOfferedNewerVersionForThisPlatform) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* refusal;  // part of the error text; empty when accepted
  } cases[] = {
      {"corvana-dadir 1.2.0 linux-x86_64", "1.2.0", ""},
      {"corvana-dadir 1.2.0-beta.2 linux-x86_64", "1.2.0-beta.2", ""},
      // The manifest may write its version with a "v"; the signed comment has one spelling.
      {"corvana-dadir 1.2.0 linux-x86_64", "v1.2.0", ""},
      // An old package under a manifest that claims a newer version (a downgrade).
      {"corvana-dadir 0.9.0 linux-x86_64", "9.9.9", "the signed package is version 0.9.0, not the offered 9.9.9"},
      {"corvana-dadir 1.2.0 linux-x86_64", "1.2.1", "is version 1.2.0, not the offered 1.2.1"},
      // Another platform's package.
      {"corvana-dadir 1.2.0 windows-x86_64", "1.2.0", "the signed package is for windows-x86_64, not for linux-x86_64"},
      {"corvana-dadir 1.2.0 linux-aarch64", "1.2.0", "is for linux-aarch64"},
      // Signed, but naming a version that is not newer than the running one.
      {"corvana-dadir 1.0.0 linux-x86_64", "1.0.0", "version 1.0.0, which is not newer than 1.0.0"},
      {"corvana-dadir 0.9.0 linux-x86_64", "0.9.0", "not newer than 1.0.0"},
      // Anything but the exact form says nothing about what the package is.
      {"timestamp:1700000000\tfile:corvana-dadir", "1.2.0", "does not say what it is"},
      {"corvana-dadir 1.2.0", "1.2.0", "does not say what it is"},
      {"corvana-dadir 1.2.0 linux-x86_64 extra", "1.2.0", "does not say what it is"},
      {"corvana-dadir  1.2.0 linux-x86_64", "1.2.0", "does not say what it is"},
      {"corvana-dadir v1.2.0 linux-x86_64", "1.2.0", "does not say what it is"},
      {"other-app 1.2.0 linux-x86_64", "1.2.0", "does not say what it is"},
      {"corvana-dadir 1.2 linux-x86_64", "1.2.0", "does not say what it is"},
      {"corvana-dadir 1.2.0 linux/x86_64", "1.2.0", "does not say what it is"},
      {"", "1.2.0", "does not say what it is"},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      release::check(c.comment, c.offered, "linux-x86_64", "1.0.0");
    } catch (const release::ReleaseError& e) {
      error = e.what();
    }
    if (*c.refusal == '\0') {
      EXPECT_EQ(error, "") << c.comment;
    } else {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.comment << " → " << error;
    }
  }
}
