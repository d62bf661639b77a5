#pragma once

// Downloads an update package and verifies its minisign signature with the configured key, and
// that the signed trusted comment names the offered version and platform (signed_release). The
// bytes are only handed back once both check out. The whole download has a time limit besides
// the stall limit, and the package a size limit: a larger announced length is refused before
// anything is read, and the transfer stops as soon as more arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update/http_fetch.hpp"

namespace corvana_arena_client_lib::package_download {

class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DownloadRequest {
  std::string url;
  http::Headers headers;
  std::string signature;   // Base64 of the .minisig text, from the manifest
  std::string public_key;  // Base64 of the minisign public-key file, from the configuration
  // What the signed package must say it is.
  std::string version;          // offered by the manifest
  std::string platform_key;     // e.g. "linux-x86_64"
  std::string current_version;  // the running program's
  std::chrono::seconds stall_timeout{60};
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};  // for the whole download
  std::uint64_t max_bytes = 256ull << 20;
  std::string user_agent = "CorvanaDadir-Updater";
  std::function<bool()> cancelled;
};

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;  // all bytes are in; verification follows
};

// The verified package. Throws DownloadError with a readable reason.
std::vector<std::uint8_t> download_verified(const DownloadRequest& request, const DownloadProgress& progress);

}  // namespace corvana_arena_client_lib::package_download
