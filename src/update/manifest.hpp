#pragma once

// The update manifest an endpoint serves:
//   { "version": "1.2.0", "notes"?: "...", "pub_date"?: "2024-01-31T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://...", "signature": "<Base64 of the .minisig text>" } } }
// An endpoint that answers per platform may instead put "url" and "signature" at the top level.

#include <boost/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "update/semver.hpp"

namespace corvana_arena_client_lib::update_manifest {

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Package {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file's text
};

struct Manifest {
  semver::Version version;
  std::string version_text;  // as written, for messages
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  boost::json::object raw;
};

// Parses a manifest body. Throws ManifestError with a readable reason.
Manifest parse(std::string_view body);

// The package for `platform_key` (e.g. "linux-x86_64"). Throws ManifestError if it is missing.
Package package_for(const Manifest& manifest, std::string_view platform_key);

}  // namespace corvana_arena_client_lib::update_manifest
