#pragma once

// What http_fetch.cpp shares with the platform's HTTP client (http_fetch_curl.cpp on Linux,
// http_fetch_winhttp.cpp on Windows): the address as this code reads it, and one request without
// redirects. The rules (which addresses, which redirects, the whole time limit) are applied once,
// in http_fetch.cpp, to the parts below; a client fetches exactly those parts, so that what is
// checked is what is fetched.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/http_fetch.hpp"

namespace corvana_arena_client_lib::http::detail {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // as written, without the '@'; empty when none
  std::string host;      // lower case; an IPv6 address in brackets
  std::string port;      // digits; empty when none is written
  std::string path;      // begins with '/'
  std::string query;     // without the '?'; empty when none
  bool has_query = false;

  std::uint16_t port_number() const;  // the written port, else the scheme's
  std::string host_name() const;      // the host without IPv6 brackets
  std::string target() const;         // path and query, as sent in the request line
  std::string text() const;           // the whole address without a fragment
};

// An absolute http-like address (scheme://authority/path?query#fragment); nullopt when it is not
// one or holds what no address should (spaces, control characters, backslashes, a malformed host
// or port).
std::optional<Url> parse_url(std::string_view text);

// The address a redirect's Location names, read against the address that answered it.
std::optional<Url> resolve_reference(const Url& base, std::string_view reference);

bool is_loopback_host(const std::string& host);

inline bool is_success(long status) { return status >= 200 && status < 300; }
inline bool is_redirect(long status) { return status >= 300 && status < 400; }
std::string too_large_text(std::uint64_t max_body_bytes);
std::string status_text(long status);

// The platform's client: one GET of `url` without following redirects. Answers the final status
// (2xx) after the body went through `handler`, or a redirect's status with its Location header in
// `location` (the body of a redirect is not the answer). Throws HttpError; exceptions from the
// handler are rethrown as they are. `remaining` is what is left of the whole request's time limit.
long perform(const Request& request, const Url& url, const BodyHandler& handler,
             std::optional<std::chrono::milliseconds> remaining, std::string& location);

}  // namespace corvana_arena_client_lib::http::detail
