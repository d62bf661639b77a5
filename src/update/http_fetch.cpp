// What every platform's HTTP client shares: reading addresses, the rules on which may be fetched
// and shown, and the request as a whole (redirects on the same host, the time limit over all of
// them). The transfer itself is the platform's (http_transport.hpp).

#include "update/http_fetch.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "update/http_transport.hpp"

namespace corvana_arena_client_lib::http {

namespace detail {

namespace {

// Scheme and host go through here, so later comparisons with "https", "localhost" or another host
// can be exact. The unsigned parameter matters: std::tolower is undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// A dotted-quad IPv4 address: four decimal numbers up to 255, without leading zeros.
std::optional<std::array<int, 4>> parse_ipv4(std::string_view text) {
  std::array<int, 4> parts{};
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all that remains, so "1.2.3.4.5" leaves "4.5", which fails the digit
    // test below.
    const auto end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto part = text.substr(0, end);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit)) return std::nullopt;
    // Some clients read a leading zero as octal, making "010" eight rather than ten; refusing it
    // leaves one reading.
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    parts[i] = std::stoi(std::string(part));
    if (parts[i] > 255) return std::nullopt;
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return parts;
}

// Hexadecimal groups separated by ':', the last one possibly a dotted IPv4 address.
bool parse_groups(std::string_view text, bool ipv4_tail, std::vector<std::uint16_t>& groups) {
  // No text means no groups, which is right for either side of "::", as in "::1". Without a "::"
  // the caller's count of eight rejects it.
  if (text.empty()) return true;
  while (true) {
    const auto end = text.find(':');
    const auto group = text.substr(0, end);
    if (end == std::string_view::npos && ipv4_tail && group.find('.') != std::string_view::npos) {
      const auto v4 = parse_ipv4(group);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // The empty test catches a stray or trailing colon, as in "1:"; the limit of four digits keeps
    // the value within 16 bits.
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex)) return false;
    groups.push_back(static_cast<std::uint16_t>(std::stoul(std::string(group), nullptr, 16)));
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

// An IPv6 address without brackets (no zone): its eight groups.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    // Searching from `gap + 1` also finds an overlapping pair, so ":::" is refused along with a
    // second "::".
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    // A dotted tail is allowed only right of the gap, because it has to be the end of the address.
    if (!parse_groups(text.substr(0, gap), false, head) || !parse_groups(text.substr(gap + 2), true, tail)) {
      return std::nullopt;
    }
    // The "::" has to stand for at least one zero group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  std::array<std::uint16_t, 8> groups{};
  std::copy(head.begin(), head.end(), groups.begin());
  // The tail is aligned to the end and the gap stays zero: "fe80::1" puts 0xfe80 in group 0 and 1
  // in group 7.
  std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return groups;
}

// Percent-encoding is not accepted, so a host has no second, encoded spelling. Dotted IPv4
// addresses pass through here too.
bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

// RFC 3986's removal of "." and ".." segments from an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  // Relies on the path starting with "/"; resolve_reference() makes sure of that before calling.
  std::string_view rest = path.substr(1);
  while (true) {
    const auto end = rest.find('/');
    const auto segment = rest.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (segment == ".") {
      trailing_slash = true;
    } else if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      // A final "." or ".." names a directory, so its slash is kept: "/a/b/.." leaves "a" and
      // gives "/a/". A later ordinary segment clears the flag.
      trailing_slash = true;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto segment : kept) out += "/" + std::string(segment);
  if (out.empty() || trailing_slash) out += "/";
  return out;
}

}  // namespace

// The conversion cannot fail or lose digits for an address from parse_url(), which admits ports
// from 1 to 65535.
std::uint16_t Url::port_number() const {
  if (!port.empty()) return static_cast<std::uint16_t>(std::stoul(port));
  return scheme == "https" ? 443 : 80;
}

std::string Url::host_name() const {
  if (host.size() > 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

// `has_query` tells "/a?" from "/a": both have an empty query, but the request target differs.
std::string Url::target() const { return has_query ? path + "?" + query : path; }

// Includes the user name and password, so this is for making requests; redacted() gives the form
// for messages.
std::string Url::text() const {
  return scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + host + (port.empty() ? "" : ":" + port) + target();
}

std::optional<Url> parse_url(std::string_view text) {
  // Nothing an address needs, and what clients read differently (WHATWG reads '\' as '/').
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  }
  // The fragment goes first, so that an "@", ":" or "/" inside it cannot influence how the rest is
  // split.
  text = text.substr(0, text.find('#'));
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) return std::nullopt;
  Url url;
  url.scheme = lower(text.substr(0, colon));
  text.remove_prefix(colon + 1);
  if (!text.starts_with("//")) return std::nullopt;
  text.remove_prefix(2);

  const auto authority_end = std::min(text.find('/'), text.find('?'));
  std::string_view authority = text.substr(0, authority_end);
  text.remove_prefix(std::min(text.size(), authority_end));
  const auto query_start = text.find('?');
  const auto path = text.substr(0, query_start);
  url.path = path.empty() ? "/" : std::string(path);
  if (query_start != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(text.substr(query_start + 1));
  }

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    // With two "@" signs, clients could disagree on where the host begins, so such an address is
    // refused.
    if (url.userinfo.find('@') != std::string::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || !parse_ipv6(authority.substr(1, close - 1))) return std::nullopt;
    // The brackets stay part of `host`, which lets text() join host and port without ambiguity and
    // lets is_loopback_host() recognize IPv6.
    url.host = lower(authority.substr(0, close + 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto port_colon = authority.find(':');
    if (!is_host_name(authority.substr(0, port_colon))) return std::nullopt;
    url.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  // An empty port, as in "host:", is treated as absent. At most five digits reach the conversion,
  // and writing the number back turns "0443" into "443".
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    const unsigned long number = std::stoul(std::string(port));
    if (number == 0 || number > 65535) return std::nullopt;
    url.port = std::to_string(number);
  }
  return url;
}

std::optional<Url> resolve_reference(const Url& base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  const auto colon = reference.find(':');
  if (colon != std::string_view::npos && colon < std::min(reference.find('/'), reference.find('?')) &&
      is_scheme(reference.substr(0, colon))) {
    return parse_url(reference);
  }
  if (reference.starts_with("//")) return parse_url(base.scheme + ":" + std::string(reference));
  const std::string origin =
      base.scheme + "://" + (base.userinfo.empty() ? "" : base.userinfo + "@") + base.host +
      (base.port.empty() ? "" : ":" + base.port);
  // An empty reference means the base itself, query included; one starting with "?" keeps the path
  // and replaces the query.
  if (reference.empty()) return parse_url(origin + base.target());
  if (reference.starts_with("?")) return parse_url(origin + base.path + std::string(reference));
  const auto query_start = reference.find('?');
  std::string path(reference.substr(0, query_start));
  const std::string query = query_start == std::string_view::npos ? "" : std::string(reference.substr(query_start));
  // A relative path replaces what follows the base's last slash: "c" against "/a/b" gives "/a/c".
  if (!path.starts_with("/")) path = base.path.substr(0, base.path.rfind('/') + 1) + path;
  // The query is added after the dot segments are removed, so a "/../" inside it stays untouched.
  return parse_url(origin + remove_dot_segments(path) + query);
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  if (const auto v4 = parse_ipv4(host)) return (*v4)[0] == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto v6 = parse_ipv6(std::string_view(host).substr(1, host.size() - 2));
    return v6 && *v6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  return false;
}

std::string too_large_text(std::uint64_t max_body_bytes) {
  return "the response is larger than " + std::to_string(max_body_bytes) + " bytes";
}

std::string status_text(long status) { return "the server answered with HTTP status " + std::to_string(status); }

}  // namespace detail

namespace {

using detail::Url;

// An empty result means the address may be fetched. get() applies this to the first address and to
// each redirect target, so both obey the same rule.
std::string problem_of(const std::optional<Url>& url) {
  if (!url) return "it is not a valid address";
  if (url->scheme == "https") return {};
  if (url->scheme == "http") {
    return detail::is_loopback_host(url->host) ? std::string()
                                               : "only https addresses are fetched (http only on this computer)";
  }
  return "only https addresses are fetched, not " + url->scheme;
}

std::string redacted(const std::optional<Url>& url) {
  if (!url) return "an invalid address";
  return url->scheme + "://" + url->host + (url->port.empty() ? "" : ":" + url->port) + url->path;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string url_problem(std::string_view url) { return problem_of(detail::parse_url(url)); }

bool is_loopback_url(std::string_view url) {
  const auto parsed = detail::parse_url(url);
  return parsed && detail::is_loopback_host(parsed->host);
}

std::string redacted_url(std::string_view url) { return redacted(detail::parse_url(url)); }

std::string header_problem(std::string_view name, std::string_view value) {
  if (name.empty()) return "a header name is empty";
  for (const char c : name) {
    if (c <= ' ' || c == ':' || c == 0x7f) return "the header name `" + std::string(name) + "` is not a valid name";
  }
  for (const char c : value) {
    // A line break would end this header and begin another; a zero byte would cut the text short
    // where it is passed on as a C string.
    if (c == '\r' || c == '\n' || c == '\0')
      return "the value of the header `" + std::string(name) + "` has a line break";
  }
  return {};
}

// Each pass makes one transfer through perform(), which reports a redirect instead of following
// it. The target must then pass the checks below before it becomes the next address. Any other
// status that perform() returns is the result.
long get(const Request& request, const BodyHandler& handler) {
  const auto first = detail::parse_url(request.url);
  if (const auto problem = problem_of(first); !problem.empty()) {
    throw HttpError(HttpError::Kind::refused, "refused: " + problem);
  }
  // Taken once, before the loop, so time spent on earlier hops counts against the limit. With
  // 10,000 ms allowed and 4,000.3 ms used, the next transfer gets 6,000 ms.
  const auto started = Clock::now();
  Url url = *first;
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> remaining;
    if (request.timeout) {
      // Rounded up: a limit cut short by rounding would end before the caller's own deadline.
      remaining = std::chrono::ceil<std::chrono::milliseconds>(started + *request.timeout - Clock::now());
      // A limit of zero ends here before the first transfer.
      if (remaining->count() <= 0) {
        throw HttpError(HttpError::Kind::timeout,
                        "timed out (no answer within " + std::to_string(request.timeout->count()) + " ms)");
      }
    }
    std::string location;
    const long status = detail::perform(request, url, handler, remaining, location);
    if (!detail::is_redirect(status)) return status;
    const auto next = detail::resolve_reference(url, location);
    const std::string shown = next ? redacted(next) : redacted(detail::parse_url(location));
    // Five redirects are followed, making at most six transfers: the sixth redirect arrives with
    // `redirects` at 5, and 6 > 5 refuses it.
    if (redirects + 1 > kMaxRedirects) {
      throw HttpError(HttpError::Kind::refused,
                      "refused: more than " + std::to_string(kMaxRedirects) + " redirects (the last to " + shown + ")");
    }
    // An unreadable target is refused here as well, which is why `next` can be dereferenced below.
    if (const auto problem = problem_of(next); !problem.empty()) {
      throw HttpError(HttpError::Kind::refused, "refused a redirect to " + shown + ": " + problem);
    }
    // Both hosts were lower-cased by parse_url(), so case does not matter. The comparison is of
    // text, without any name lookup.
    if (next->host != first->host) {
      throw HttpError(HttpError::Kind::refused,
                      "refused a redirect to " + shown + ": redirects are followed only on " + first->host);
    }
    url = *next;
  }
}

Response get(const Request& request) {
  Response response;
  BodyHandler handler;
  // `started` is left unset, as the length is not needed. A response over `max_body_bytes` ends in
  // an HttpError, so no partial body is returned.
  handler.chunk = [&](std::string_view chunk) { response.body.append(chunk); };
  response.status = get(request, handler);
  return response;
}

}  // namespace corvana_arena_client_lib::http
