#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace manifest = corvana_arena_client_lib::update_manifest;

namespace {
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const manifest::ManifestError& e) {
    return e.what();
  }
  return "(no error)";
}
}  // namespace

TEST(Manifest, ParsesAStaticManifest) {
  const auto m = manifest::parse(R"({"version": "v1.2.0", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00Z",
    "platforms": {"linux-x86_64": {"url": "https://example.org/app", "signature": "c2ln"}}})");
  EXPECT_EQ(m.version.to_string(), "1.2.0");
  EXPECT_EQ(m.notes, "Fixes");
  EXPECT_EQ(m.pub_date, "2024-05-01T10:00:00Z");
  const auto package = manifest::package_for(m, "linux-x86_64");
  EXPECT_EQ(package.url, "https://example.org/app");
  EXPECT_EQ(package.signature, "c2ln");
}

TEST(Manifest, AcceptsTheDynamicForm) {
  const auto m = manifest::parse(R"({"version": "1.2.0", "url": "https://example.org/app", "signature": "c2ln"})");
  EXPECT_FALSE(m.notes);
  EXPECT_EQ(manifest::package_for(m, "anything").url, "https://example.org/app");
}

TEST(Manifest, ExplainsWhatIsWrong) {
  EXPECT_NE(error_of([] { manifest::parse("<html>"); }).find("not valid JSON"), std::string::npos);
  EXPECT_NE(error_of([] { manifest::parse("[1]"); }).find("not a JSON object"), std::string::npos);
  EXPECT_NE(error_of([] { manifest::parse("{}"); }).find("no `version`"), std::string::npos);
  EXPECT_NE(error_of([] { manifest::parse(R"({"version": "one"})"); }).find("not a semantic version"),
            std::string::npos);
  EXPECT_NE(error_of([] { manifest::parse(R"({"version": "1.0.0", "notes": 5})"); }).find("`notes`"),
            std::string::npos);
  const auto m = manifest::parse(R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"},
    "linux-x86_64": {"url": "u"}}})");
  EXPECT_NE(
      error_of([&] { manifest::package_for(m, "linux-aarch64"); }).find("no package for the platform `linux-aarch64`"),
      std::string::npos);
  EXPECT_NE(error_of([&] { manifest::package_for(m, "linux-x86_64"); }).find("no `signature`"), std::string::npos);
}
