#pragma once

// Downloads an update package and verifies its minisign signature with the configured key. The
// bytes are only handed back once the signature checks out.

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
  std::chrono::seconds stall_timeout{60};
  std::uint64_t max_bytes = 1ull << 30;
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
