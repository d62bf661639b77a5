#pragma once

// What a signed package says it is. The release script signs every package with the trusted
// comment "corvana-dadir <version> <platform>" (e.g. "corvana-dadir 1.0.1 linux-x86_64"), which
// the global signature covers; the manifest around it is not signed. A package is accepted only
// when that comment names the version and platform the manifest offered and a version newer
// than the running one, so an old or another platform's package cannot be passed off as the
// offered update.

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib::signed_release {

inline constexpr std::string_view kProduct = "corvana-dadir";

class ReleaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "corvana-dadir <version> <platform>"
std::string trusted_comment(std::string_view version, std::string_view platform_key);

// Throws ReleaseError (a text to show) unless `comment`, already verified, names
// `offered_version` (the manifest's) and `platform_key`, and a version newer than `current_version`.
void check(std::string_view comment, std::string_view offered_version, std::string_view platform_key,
           std::string_view current_version);

}  // namespace corvana_arena_client_lib::signed_release
