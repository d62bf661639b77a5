/*
 * Brings IP address texts into one canonical spelling and uses it to decide which address a
 * request counts under. The TrustedProxies constructor and client_address both pass their texts
 * through canonical_address, so the set compares like with like. forwarded_hop strips brackets and
 * ports from a header element and leaves judging the address itself to canonical_address.
 */
#include "client_address.hpp"

#include <boost/asio/ip/address.hpp>

namespace corvana::arena {
namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

std::optional<std::string> forwarded_hop(std::string_view hop) {
  hop = trim(hop);
  if (hop.starts_with('[')) {
    // [IPv6] or [IPv6]:port
    auto close = hop.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto rest = hop.substr(close + 1);
    if (!rest.empty()) {
      // A colon and one to five digits make 2 to 6 characters. The port is checked for shape only
      // and then dropped.
      if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
      for (char c : rest.substr(1))
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto inner = hop.substr(1, close - 1);
    if (inner.find(':') == std::string_view::npos) return std::nullopt;  // brackets are for IPv6
    return canonical_address(inner);
  }
  // One colon: IPv4 with a port. More: IPv6 without brackets, which carries no port.
  auto colon = hop.find(':');
  if (colon != std::string_view::npos && hop.find(':', colon + 1) == std::string_view::npos) {
    auto port = hop.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
    auto host = hop.substr(0, colon);
    auto a = canonical_address(host);
    if (!a || a->find(':') != std::string::npos) return std::nullopt;
    return a;
  }
  return canonical_address(hop);
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
  for (const auto& a : addresses)
    if (auto c = canonical_address(a)) set_.insert(*c);
}

std::string TrustedProxies::client_address(const std::string& peer,
                                           const std::vector<std::string_view>& forwarded) const {
  // A peer text that does not parse is kept as it stands, so the request still counts under some
  // key.
  std::string own = canonical_address(peer).value_or(peer);
  if (!contains(own) || forwarded.empty()) return own;
  // The last element of the last field line is the one the proxy itself wrote.
  std::string_view line = forwarded.back();
  // Without a comma the whole line is the one element. After a trailing comma the element is
  // empty, forwarded_hop refuses it and the request counts under the proxy.
  auto comma = line.rfind(',');
  auto hop = forwarded_hop(comma == std::string_view::npos ? line : line.substr(comma + 1));
  return hop ? *hop : own;
}

}  // namespace corvana::arena
