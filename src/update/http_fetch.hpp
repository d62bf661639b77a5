#pragma once

// Plain HTTPS GET with libcurl: the body is handed over in chunks as it arrives, and every failure
// becomes an HttpError with a readable text. Only https addresses are fetched, and http ones only
// on this computer (127.0.0.0/8, ::1, localhost), which development and the tests use. Redirects
// are followed a few times, under the same rule and only on the same host. Error texts name an
// address without its user name, password and query (redacted_url).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvana_arena_client_lib::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // limit for the whole transfer, redirects included
  std::chrono::milliseconds connect_timeout{30'000};
  std::optional<std::chrono::seconds> stall_timeout;  // give up when nothing arrives for this long
  std::uint64_t max_body_bytes = 16ull << 20;
  std::string user_agent = "CorvanaDadir-Updater";
  std::function<bool()> cancelled;  // polled during the transfer; true aborts it
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { network, timeout, status, too_large, cancelled, refused };
  HttpError(Kind kind, std::string text, long status = 0)
      : std::runtime_error(std::move(text)), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }

 private:
  Kind kind_;
  long status_;
};

struct BodyHandler {
  // Once, when a successful (2xx) response starts; nullopt when the server sent no length.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // Once per chunk received, in order.
  std::function<void(std::string_view chunk)> chunk;
};

// Runs the request and returns the final status (always 2xx). Exceptions thrown by the handler
// abort the transfer and are rethrown as they are.
long get(const Request& request, const BodyHandler& handler);

struct Response {
  long status = 0;
  std::string body;
};

// The whole body in memory.
Response get(const Request& request);

inline constexpr int kMaxRedirects = 5;

// Empty when `url` may be fetched (https, or http to a loopback host), otherwise why not.
std::string url_problem(std::string_view url);

// Whether `url` names this computer: a host in 127.0.0.0/8, ::1 or "localhost", whatever the scheme.
bool is_loopback_url(std::string_view url);

// scheme://host[:port]/path: what may be shown or logged of an address. "an invalid address"
// when it cannot be read as one.
std::string redacted_url(std::string_view url);

// Empty when the header can be sent, otherwise why not.
std::string header_problem(std::string_view name, std::string_view value);

}  // namespace corvana_arena_client_lib::http
