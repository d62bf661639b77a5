/*
 * Tells the page how a server's certificate fares: the URL is reduced to a host and port, the
 * check runs on that address, and its outcome goes back as JSON. An empty host marks a URL that
 * could not be used, which the command turns into an argument error before a check starts. An
 * untrusted certificate or a failed check is still a successful command, told apart by `status`.
 */
#include "net/server_certificate.hpp"

#include "core/json_args.hpp"

#include <cctype>

namespace corvana_arena_client_lib {

namespace json = boost::json;

ServerAddress tls_server_address(std::string_view url) {
  ServerAddress address;
  std::string_view rest;
  for (std::string_view scheme : {"https://", "wss://"}) {
    if (url.size() >= scheme.size()) {
      std::string lowered(url.substr(0, scheme.size()));
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowered == scheme) rest = url.substr(scheme.size());
    }
  }
  if (rest.empty()) return address;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" counts, so "a@b@host" still gives "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so its port is sought only after the bracket:
  // "[::1]:8443" gives "::1" and 8443.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return address;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return address;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  int number = 443;
  if (!port.empty()) {
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check. An empty
    // port, as in "host:", keeps 443.
    if (port.size() > 5) return address;
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return address;
      number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return address;
  }
  if (host.empty()) return address;
  address.host = std::string(host);
  address.port = number;
  return address;
}

json::value certificate_check_json(const CertificateCheck& check) {
  json::object answer;
  switch (check.status) {
    case CertificateCheck::Status::trusted:
      answer["status"] = "trusted";
      break;
    case CertificateCheck::Status::untrusted: {
      answer["status"] = "untrusted";
      answer["host"] = check.host;
      json::array problems;
      for (const auto& problem : check.problems) problems.emplace_back(problem);
      answer["problems"] = std::move(problems);
      break;
    }
    case CertificateCheck::Status::failed:
      answer["status"] = "failed";
      answer["host"] = check.host;
      answer["detail"] = check.detail;
      break;
  }
  return answer;
}

void register_certificate_commands(CommandTable& table) {
  table.add("check_server_certificate", [](const json::object& args, Reply reply) {
    const json::object& request = json_args::object_argument(args, "request");
    const std::string url = json_args::string_member(request, "url", "request");
    const ServerAddress address = tls_server_address(url);
    if (address.host.empty()) throw ArgumentError("request", "`url` is not an https or wss address");
    // The callback owns the reply, so it can answer even after this handler has returned.
    check_server_certificate(address, {}, [reply = std::move(reply)](CertificateCheck check) {
      reply(CommandOutcome::success(certificate_check_json(check)));
    });
  });
}

}  // namespace corvana_arena_client_lib
