#pragma once

// Plain HTTP(S) GET with libcurl: redirects are followed (http and https only), the body is handed
// over in chunks as it arrives, and every failure becomes an HttpError with a readable text.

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
  std::optional<std::chrono::milliseconds> timeout;  // limit for the whole transfer
  std::chrono::milliseconds connect_timeout{30'000};
  std::optional<std::chrono::seconds> stall_timeout;  // give up when nothing arrives for this long
  std::uint64_t max_body_bytes = 16ull << 20;
  std::string user_agent = "CorvanaDadir-Updater";
  std::function<bool()> cancelled;  // polled during the transfer; true aborts it
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { network, timeout, status, too_large, cancelled };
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

// Empty when the header can be sent, otherwise why not.
std::string header_problem(std::string_view name, std::string_view value);

}  // namespace corvana_arena_client_lib::http
