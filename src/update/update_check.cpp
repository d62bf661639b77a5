/*
 * Asks the configured endpoints one after another for a manifest and decides whether it offers
 * something newer than the running version. All endpoints share one deadline, and the reason each
 * of them failed is collected for the final error text. The first manifest that parses, or a 204
 * answer, ends the search, so later endpoints serve as fallbacks for failures and not as further
 * sources of versions.
 */
#include "update/update_check.hpp"

namespace corvana_arena_client_lib::update_check {

namespace {

using Clock = std::chrono::steady_clock;

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

}  // namespace

std::optional<AvailableUpdate> check(const CheckRequest& request) {
  if (request.endpoints.empty()) throw CheckError("no update endpoint is configured.");
  const auto current = semver::parse(request.current_version);
  if (!current) throw CheckError("the current version `" + request.current_version + "` is not a semantic version.");

  const auto deadline = Clock::now() + request.timeout;
  std::vector<std::string> failures;
  std::optional<update_manifest::Manifest> manifest;
  for (const auto& endpoint : request.endpoints) {
    const std::string url = update_target::endpoint_url(endpoint, request.target, request.current_version);
    const std::string shown = http::redacted_url(url);
    // Rounded up, so that an endpoint that used up the timeout leaves nothing for the next one.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      failures.push_back(shown + ": not tried, the timeout of " + std::to_string(request.timeout.count()) +
                         " ms was used up");
      break;
    }
    // Built anew for each endpoint, so Accept is appended once to a fresh copy of the caller's
    // headers.
    http::Request http_request;
    http_request.url = url;
    http_request.headers = request.headers;
    http_request.headers.emplace_back("Accept", "application/json");
    // With a timeout of 30000 ms and 12000 ms spent on the first endpoint, the second gets 18000
    // ms.
    http_request.timeout = remaining;
    http_request.user_agent = request.user_agent;
    http_request.cancelled = request.cancelled;
    try {
      const auto response = http::get(http_request);
      if (response.status == 204) return std::nullopt;  // the endpoint's way of saying "no update"
      manifest = update_manifest::parse(response.body);
      break;
    } catch (const http::HttpError& e) {
      // Cancelling ends the whole check; other HTTP errors are noted and the loop goes on.
      if (e.kind() == http::HttpError::Kind::cancelled) throw CheckError("the check was cancelled.");
      if (e.kind() == http::HttpError::Kind::timeout) {
        failures.push_back(shown + ": no answer within the timeout of " + std::to_string(request.timeout.count()) +
                           " ms");
      } else {
        failures.push_back(shown + ": " + e.what());
      }
    } catch (const update_manifest::ManifestError& e) {
      failures.push_back(shown + ": " + e.what());
    }
  }
  // The list cannot be empty here: a pass that neither returns, throws nor sets the manifest adds
  // an entry.
  if (!manifest) throw CheckError(join(failures) + ".");

  // Compared before the package is looked up, so a manifest that is not newer is no error even
  // when it has no package for this platform.
  if (!semver::is_newer(manifest->version, *current)) return std::nullopt;
  try {
    // The package is taken out first, because the next line moves the manifest away.
    auto package = update_manifest::package_for(*manifest, request.target.platform_key);
    return AvailableUpdate{std::move(*manifest), std::move(package)};
  } catch (const update_manifest::ManifestError& e) {
    throw CheckError(std::string(e.what()) + ".");
  }
}

}  // namespace corvana_arena_client_lib::update_check
