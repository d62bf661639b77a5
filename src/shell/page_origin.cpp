/*
 * Decides by origin which addresses count as the app's own and which the view may load. Both
 * checks reduce an address to a lower-case origin and compare it whole, so a host that merely
 * begins like the app's does not match.
 */
#include "shell/page_origin.hpp"

#include <algorithm>
#include <cctype>

namespace corvana_arena_client_lib {

namespace {

constexpr std::string_view kAppOrigin = "app://localhost";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return {};
  const std::string_view scheme = url.substr(0, separator);
  for (const char c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  }
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return lower(scheme) + "://" + lower(authority);
}

PageOrigins::PageOrigins(const std::optional<std::string>& dev_url) {
  // An address without an origin leaves dev_origin_ empty, and then just the built-in origin
  // matches.
  if (dev_url) dev_origin_ = origin_of(*dev_url);
}

bool PageOrigins::is_app_page(std::string_view uri) const {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  return origin == kAppOrigin || (!dev_origin_.empty() && origin == dev_origin_);
}

bool PageOrigins::may_load(std::string_view uri) const {
  if (is_app_page(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // A blob's address carries the origin of the page that made it: blob:app://localhost/<id>.
  constexpr std::string_view kBlob = "blob:";
  return uri.size() > kBlob.size() && lower(uri.substr(0, kBlob.size())) == kBlob && is_app_page(uri.substr(kBlob.size()));
}

}  // namespace corvana_arena_client_lib
