#include "update/package_download.hpp"

#include "update/minisign.hpp"

namespace corvana_arena_client_lib::package_download {

std::vector<std::uint8_t> download_verified(const DownloadRequest& request, const DownloadProgress& progress) {
  // Both are checked before anything is fetched: a download that can never be verified is pointless.
  minisign::PublicKey key;
  minisign::Signature signature;
  try {
    key = minisign::parse_encoded_public_key(request.public_key);
    signature = minisign::parse_encoded_signature(request.signature);
  } catch (const minisign::MinisignError& e) {
    throw DownloadError(std::string(e.what()) + ".");
  }

  http::Request http_request;
  http_request.url = request.url;
  http_request.headers = request.headers;
  http_request.headers.emplace_back("Accept", "application/octet-stream");
  http_request.stall_timeout = request.stall_timeout;
  http_request.max_body_bytes = request.max_bytes;
  http_request.user_agent = request.user_agent;
  http_request.cancelled = request.cancelled;

  std::vector<std::uint8_t> bytes;
  http::BodyHandler handler;
  handler.started = [&](std::optional<std::uint64_t> length) {
    if (length && *length <= request.max_bytes) bytes.reserve(static_cast<std::size_t>(*length));
    if (progress.started) progress.started(length);
  };
  handler.chunk = [&](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    if (progress.chunk) progress.chunk(chunk.size());
  };
  try {
    http::get(http_request, handler);
  } catch (const http::HttpError& e) {
    if (e.kind() == http::HttpError::Kind::cancelled) throw DownloadError("the download was cancelled.");
    throw DownloadError(request.url + ": " + e.what() + ".");
  }
  if (progress.finished) progress.finished();

  try {
    minisign::verify(key, signature, bytes);
  } catch (const minisign::MinisignError& e) {
    bytes.clear();
    bytes.shrink_to_fit();
    throw DownloadError(std::string(e.what()) + "; the downloaded package was discarded.");
  }
  return bytes;
}

}  // namespace corvana_arena_client_lib::package_download
