#include "update/http_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace corvana_arena_client_lib::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An address as libcurl reads it, so that what is checked is what is fetched.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  std::string port;    // empty when none is written
  std::string path;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return UrlParts{lower(*scheme), lower(*host), url_part(url.get(), CURLUPART_PORT).value_or(""),
                  url_part(url.get(), CURLUPART_PATH).value_or("/")};
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

std::string problem_of(const std::optional<UrlParts>& parts) {
  if (!parts) return "it is not a valid address";
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    return is_loopback_host(parts->host) ? std::string() : "only https addresses are fetched (http only on this computer)";
  }
  return "only https addresses are fetched, not " + parts->scheme;
}

std::string redacted(const std::optional<UrlParts>& parts) {
  if (!parts) return "an invalid address";
  return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port) + parts->path;
}

struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const BodyHandler* handler = nullptr;
  bool started = false;
  long rejected_status = 0;
  bool too_large = false;
  std::uint64_t received = 0;
  std::exception_ptr failure;

  // False when the announced length is already over the limit: nothing is read then.
  bool start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > request->max_body_bytes) {
      too_large = true;
      return false;
    }
    if (handler->started) {
      handler->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
    return true;
  }
};

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_success(long status) { return status >= 200 && status < 300; }
bool is_redirect(long status) { return status >= 300 && status < 400; }

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!transfer.started) {
      const long status = response_status(transfer.curl);
      if (is_redirect(status)) return length;  // a redirect's own body is not the answer
      if (!is_success(status)) {
        transfer.rejected_status = status;
        return 0;
      }
      if (!transfer.start()) return 0;
    }
    transfer.received += length;
    if (transfer.received > transfer.request->max_body_bytes) {
      transfer.too_large = true;
      return 0;
    }
    if (transfer.handler->chunk) transfer.handler->chunk(std::string_view(data, length));
    return length;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(user);
  try {
    const auto& cancelled = transfer.request->cancelled;
    return cancelled && cancelled() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace

std::string url_problem(std::string_view url) { return problem_of(parse_url(url)); }

bool is_loopback_url(std::string_view url) {
  const auto parts = parse_url(url);
  return parts && is_loopback_host(parts->host);
}

std::string redacted_url(std::string_view url) { return redacted(parse_url(url)); }

std::string header_problem(std::string_view name, std::string_view value) {
  if (name.empty()) return "a header name is empty";
  for (const char c : name) {
    if (c <= ' ' || c == ':' || c == 0x7f) return "the header name `" + std::string(name) + "` is not a valid name";
  }
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0')
      return "the value of the header `" + std::string(name) + "` has a line break";
  }
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

// One request without following redirects: the final status, or the address a redirect names
// (in `location`). `remaining` is what is left of the whole request's time limit.
long perform(const Request& request, const std::string& url, const BodyHandler& handler,
             std::optional<std::chrono::milliseconds> remaining, std::string& location) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpError::Kind::network, "the HTTP client could not be created");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends an empty header; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) throw HttpError(HttpError::Kind::network, "out of memory building the request");
    headers.release();
    headers.reset(appended);
  }

  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.handler = &handler;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by get(), under its rules
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  auto connect_timeout = request.connect_timeout;
  if (remaining) {
    const long total = static_cast<long>(std::max<std::int64_t>(1, remaining->count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    connect_timeout = std::min(connect_timeout, *remaining);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, connect_timeout.count())));
  if (request.stall_timeout) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, request.stall_timeout->count())));
  }

  const CURLcode code = curl_easy_perform(c);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.rejected_status != 0) {
    throw HttpError(HttpError::Kind::status,
                    "the server answered with HTTP status " + std::to_string(transfer.rejected_status),
                    transfer.rejected_status);
  }
  if (transfer.too_large) {
    throw HttpError(HttpError::Kind::too_large,
                    "the response is larger than " + std::to_string(request.max_body_bytes) + " bytes");
  }
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        throw HttpError(HttpError::Kind::timeout, "timed out (" + detail + ")");
      case CURLE_ABORTED_BY_CALLBACK:
        throw HttpError(HttpError::Kind::cancelled, "the transfer was cancelled");
      default:
        throw HttpError(HttpError::Kind::network, detail);
    }
  }
  const long status = response_status(c);
  if (is_redirect(status)) {
    const char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (next != nullptr) {
      location = next;
      return status;
    }
  }
  if (!is_success(status)) {
    throw HttpError(HttpError::Kind::status, "the server answered with HTTP status " + std::to_string(status), status);
  }
  if (!transfer.started && !transfer.start()) {  // an empty body
    throw HttpError(HttpError::Kind::too_large,
                    "the response is larger than " + std::to_string(request.max_body_bytes) + " bytes");
  }
  return status;
}

}  // namespace

long get(const Request& request, const BodyHandler& handler) {
  global_init();
  const auto first = parse_url(request.url);
  if (const auto problem = problem_of(first); !problem.empty()) {
    throw HttpError(HttpError::Kind::refused, "refused: " + problem);
  }
  const auto deadline = request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      // Rounded up: a limit cut short by rounding would end before the caller's own deadline.
      remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        throw HttpError(HttpError::Kind::timeout,
                        "timed out (no answer within " + std::to_string(request.timeout->count()) + " ms)");
      }
    }
    std::string location;
    const long status = perform(request, url, handler, remaining, location);
    if (location.empty()) return status;
    const auto next = parse_url(location);
    const std::string shown = redacted(next);
    if (redirects + 1 > kMaxRedirects) {
      throw HttpError(HttpError::Kind::refused,
                      "refused: more than " + std::to_string(kMaxRedirects) + " redirects (the last to " + shown + ")");
    }
    if (const auto problem = problem_of(next); !problem.empty()) {
      throw HttpError(HttpError::Kind::refused, "refused a redirect to " + shown + ": " + problem);
    }
    if (next->host != first->host) {
      throw HttpError(HttpError::Kind::refused,
                      "refused a redirect to " + shown + ": redirects are followed only on " + first->host);
    }
    url = location;
  }
}

Response get(const Request& request) {
  Response response;
  BodyHandler handler;
  handler.chunk = [&](std::string_view chunk) { response.body.append(chunk); };
  response.status = get(request, handler);
  return response;
}

}  // namespace corvana_arena_client_lib::http
