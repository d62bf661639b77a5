#pragma once

// Semantic versions (semver.org 2.0.0): parsing and precedence. A leading "v" is accepted, as
// update manifests often carry tags like "v1.2.0"; build metadata never changes precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;

  std::string to_string() const;
};

std::optional<Version> parse(std::string_view text);

// Precedence: negative, zero or positive as a is lower than, equal to or higher than b.
int compare(const Version& a, const Version& b);

inline bool is_newer(const Version& candidate, const Version& current) { return compare(candidate, current) > 0; }

}  // namespace corvana_arena_client_lib::semver
