/*
 * Fetches a package into memory and returns its bytes once the signature and the signed statement
 * of version and platform have been accepted. Key and signature are parsed first, the transfer
 * then fills one buffer through callbacks, and verification runs over the complete buffer at the
 * end. Errors of these stages are rethrown as DownloadError. The progress callbacks run before
 * verification, so what they report says nothing about whether the package is genuine.
 */
#include "update/package_download.hpp"

#include "update/minisign.hpp"
#include "update/signed_release.hpp"

namespace corvana_arena_client_lib::package_download {

namespace {

// Whole seconds are shown as seconds, other values in milliseconds: 600000 gives "600 s", 1500
// gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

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
  http_request.timeout = request.timeout;
  http_request.max_body_bytes = request.max_bytes;
  http_request.user_agent = request.user_agent;
  http_request.cancelled = request.cancelled;

  std::vector<std::uint8_t> bytes;
  http::BodyHandler handler;
  handler.started = [&](std::optional<std::uint64_t> length) {
    // The announced length sizes the buffer only within the limit, so a huge claim cannot force a
    // huge allocation. Without a length the buffer grows as chunks arrive.
    if (length && *length <= request.max_bytes) bytes.reserve(static_cast<std::size_t>(*length));
    if (progress.started) progress.started(length);
  };
  handler.chunk = [&](std::string_view chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    if (progress.chunk) progress.chunk(chunk.size());
  };
  // A steady clock, so that setting the system time during the transfer does not distort the
  // comparison with the timeout.
  const auto began = std::chrono::steady_clock::now();
  try {
    http::get(http_request, handler);
  } catch (const http::HttpError& e) {
    if (e.kind() == http::HttpError::Kind::cancelled) throw DownloadError("the download was cancelled.");
    // The stall limit times out too; only the whole time used up is the deadline.
    if (e.kind() == http::HttpError::Kind::timeout && std::chrono::steady_clock::now() - began >= request.timeout) {
      throw DownloadError(http::redacted_url(request.url) + ": the download did not finish within " +
                          duration_text(request.timeout) + " (" + e.what() + ").");
    }
    throw DownloadError(http::redacted_url(request.url) + ": " + e.what() + ".");
  }
  if (progress.finished) progress.finished();

  try {
    // The order matters: check reads the trusted comment out of the signature, and that text means
    // nothing until verify has accepted it.
    minisign::verify(key, signature, bytes);
    signed_release::check(signature.trusted_comment, request.version, request.platform_key, request.current_version);
  } catch (const std::runtime_error& e) {
    bytes.clear();
    bytes.shrink_to_fit();
    throw DownloadError(std::string(e.what()) + "; the downloaded package was discarded.");
  }
  return bytes;
}

}  // namespace corvana_arena_client_lib::package_download
