#pragma once
// Which address a request counts under for the per-address limits: the TCP peer's own, or,
// when the peer is a reverse proxy the server was told to trust, the client address that
// proxy forwarded in X-Forwarded-For.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::arena {

// An IP address in one canonical text (IPv4-mapped IPv6 as plain IPv4, IPv6 in its short
// lower-case form), so that one client is one key whichever way it was written; nullopt when
// the text is not an address.
std::optional<std::string> canonical_address(std::string_view text);

// One element of X-Forwarded-For as proxies write it: an address, IPv4 with a port, or IPv6
// in brackets with or without a port. nullopt when it is none of these.
std::optional<std::string> forwarded_hop(std::string_view hop);

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Addresses in any form canonical_address reads; others are ignored (the configuration
  // refuses them before this is built).
  explicit TrustedProxies(const std::vector<std::string>& addresses);

  bool contains(std::string_view canonical) const { return set_.contains(canonical); }

  // The client of a connection from `peer` whose request carried these X-Forwarded-For field
  // values, in the order received. Only a trusted peer's header is read, and of it only the
  // last element, the one the proxy itself appended: whatever a client wrote before it is
  // its own claim. A last element that is not an address counts the request under the proxy.
  // Proxies in front of the trusted one are not looked through; put the trusted proxy where
  // clients connect (or have it set the address it forwards from its own trusted list).
  std::string client_address(const std::string& peer, const std::vector<std::string_view>& forwarded) const;

 private:
  std::set<std::string, std::less<>> set_;
};

}  // namespace corvana::arena
