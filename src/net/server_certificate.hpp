#pragma once

// Why a connection to an https server failed, when it was the server's certificate: the web view
// reports a refused certificate as a plain network failure, so the page asks the backend to open
// a TLS connection to the same server with the same trust (the system's certificate authorities)
// and say what was wrong with the certificate.
//
//   check_server_certificate {request: {url}} → {status: "trusted"}
//                                              | {status: "untrusted", host, problems: [...]}
//                                              | {status: "failed", host, detail}
//
// problems: "unknown-issuer", "wrong-host", "expired", "not-yet-valid", "revoked", "insecure",
// "unverified" (refused for a reason the TLS library does not name). Only https and wss
// addresses are checked; others are an argument error.

#include "core/command_table.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_arena_client_lib {

struct CertificateCheck {
  enum class Status { trusted, untrusted, failed };
  Status status = Status::failed;
  std::string host;                   // host:port as connected to
  std::vector<std::string> problems;  // for untrusted
  std::string detail;                 // for failed: the connection's own error text
};

struct CertificateCheckOptions {
  std::chrono::seconds timeout{10};
  // The authorities to trust instead of the system's (a PEM file); for the tests.
  std::string ca_file;
};

// The server's host and port from an https:// or wss:// address (port 443 when none is given);
// empty host when the address is not one.
struct ServerAddress {
  std::string host;
  int port = 0;
};
ServerAddress tls_server_address(std::string_view url);

boost::json::value certificate_check_json(const CertificateCheck& check);

// Runs the check and calls `done` once with its outcome. The connection runs on the thread-default
// main context's loop (the shell's main loop), and `done` is called there.
void check_server_certificate(const ServerAddress& address, const CertificateCheckOptions& options,
                              std::function<void(CertificateCheck)> done);

void register_certificate_commands(CommandTable& table);

}  // namespace corvana_arena_client_lib
