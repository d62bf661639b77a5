/*
 * Decides whether a trusted comment describes the offered package, for this platform, and a
 * version newer than the running one. The comment has to consist of product, version and platform;
 * check throws ReleaseError at the first mismatch and returns nothing when all is in order. It
 * compares text alone, so the signature has to be verified beforehand, as download_verified does.
 */
#include "update/signed_release.hpp"

#include <vector>

#include "update/semver.hpp"

namespace corvana_arena_client_lib::signed_release {

namespace {

// A doubled space yields an empty word, which turns three words into four and fails the count in
// check.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto space = text.find(' ');
    parts.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return parts;
}

bool is_platform_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string trusted_comment(std::string_view version, std::string_view platform_key) {
  return std::string(kProduct) + " " + std::string(version) + " " + std::string(platform_key);
}

void check(std::string_view comment, std::string_view offered_version, std::string_view platform_key,
           std::string_view current_version) {
  const auto parts = words(comment);
  const auto version = parts.size() == 3 ? semver::parse(parts[1]) : std::nullopt;
  // Exactly one spelling: a version written "v1.2.0" is refused like any other form.
  if (parts.size() != 3 || parts[0] != kProduct || !version || version->to_string() != parts[1] ||
      !is_platform_key(parts[2])) {
    throw ReleaseError("the signed package does not say what it is (its trusted comment is `" + std::string(comment) +
                       "`, expected `" + trusted_comment("<version>", "<platform>") + "`)");
  }
  const auto offered = semver::parse(offered_version);
  // Comparing the text makes build metadata count, which precedence ignores: 1.2.0+a is not
  // accepted for an offered 1.2.0+b. An offered "v1.2.0" still matches a signed "1.2.0".
  if (!offered || version->to_string() != offered->to_string()) {
    throw ReleaseError("the signed package is version " + std::string(parts[1]) + ", not the offered " +
                       std::string(offered_version));
  }
  if (parts[2] != platform_key) {
    throw ReleaseError("the signed package is for " + std::string(parts[2]) + ", not for " + std::string(platform_key));
  }
  const auto current = semver::parse(current_version);
  // A correctly signed but older package stops here, as does the version already running. A
  // current version that cannot be parsed also refuses the update.
  if (!current || !semver::is_newer(*version, *current)) {
    throw ReleaseError("the signed package is version " + std::string(parts[1]) + ", which is not newer than " +
                       std::string(current_version));
  }
}

}  // namespace corvana_arena_client_lib::signed_release
