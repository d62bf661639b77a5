// The HTTP client on Windows: WinHTTP, which brings Windows' own TLS, certificate store and proxy
// settings, and needs no library of ours. Used asynchronously: this thread starts each step (send,
// headers, what has arrived, each read) and waits for WinHTTP's callback in short slices, so that cancellation and
// the time limits are seen while a step is pending; closing the request abandons it. What the
// callback writes (the state, the read buffer) belongs to the request handle and is freed when
// WinHTTP says the handle is closing, never before.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "update/http_transport.hpp"

#include "core/windows_text.hpp"

namespace corvana_arena_client_lib::http::detail {

namespace {

using Clock = std::chrono::steady_clock;

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

struct Handle {
  HINTERNET handle = nullptr;
  explicit Handle(HINTERNET h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// One step's outcome, written by the callback.
struct Operation {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a failed TLS handshake
  std::array<char, 64 * 1024> buffer{};
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Operation>*>(context);
  if (holder == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;  // the last callback for this request
    return;
  }
  Operation& operation = **holder;
  std::lock_guard lock(operation.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) operation.secure_failure = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      operation.bytes = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      operation.bytes = info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      operation.bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      operation.error = result != nullptr && result->dwError != 0 ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    }
    default:
      return;
  }
  operation.done = true;
  operation.changed.notify_all();
}

std::string secure_failure_text(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the server's certificate has been revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "the server's certificate is not from a trusted authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "the server's certificate is for another host";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "the server's certificate has expired or is not valid yet";
  return "the secure connection could not be made";
}

HttpError winhttp_error(DWORD error, DWORD secure_failure = 0) {
  const std::string code = " (WinHTTP error " + std::to_string(error) + ")";
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpError(HttpError::Kind::timeout, "timed out (the server did not answer in time)");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpError(HttpError::Kind::network, "the server's name could not be resolved" + code);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpError(HttpError::Kind::network, "could not connect to the server" + code);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return HttpError(HttpError::Kind::network, "the connection to the server was lost" + code);
    case ERROR_WINHTTP_SECURE_FAILURE:
      return HttpError(HttpError::Kind::network, secure_failure_text(secure_failure) + code);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return HttpError(HttpError::Kind::network, "the server's answer is not valid HTTP" + code);
    default:
      return HttpError(HttpError::Kind::network, "the transfer failed" + code);
  }
}

// The limits a pending step is held to.
struct Limits {
  const Request& request;
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> whole;  // the time limit the deadline came from
  Clock::time_point last_progress = Clock::now();
};

// Throws when the request is cancelled or a limit has run out.
void check(const Limits& limits) {
  const auto& cancelled = limits.request.cancelled;
  if (cancelled && cancelled()) throw HttpError(HttpError::Kind::cancelled, "the transfer was cancelled");
  const auto now = Clock::now();
  if (limits.deadline && now >= *limits.deadline) {
    throw HttpError(HttpError::Kind::timeout,
                    "timed out (not finished within " + std::to_string(limits.whole->count()) + " ms)");
  }
  if (const auto& stall = limits.request.stall_timeout; stall && now - limits.last_progress >= *stall) {
    throw HttpError(HttpError::Kind::timeout, "timed out (nothing arrived for " + std::to_string(stall->count()) + " s)");
  }
}

// Waits for the step just started. Throws when it failed, when the request is cancelled or when a
// limit runs out (the caller's closing of the request abandons the step then).
DWORD await(Operation& operation, Limits& limits) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  std::unique_lock lock(operation.mutex);
  while (!operation.done) {
    operation.changed.wait_for(lock, kSlice);
    if (operation.done) break;
    lock.unlock();
    check(limits);
    lock.lock();
  }
  operation.done = false;
  if (operation.error != 0) throw winhttp_error(operation.error, operation.secure_failure);
  limits.last_progress = Clock::now();
  return operation.bytes;
}

std::optional<std::wstring> header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The announced length; none when the body is chunked or no valid length is given.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  if (header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
  const auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (const wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return length;
}

int percent_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && percent_value(text[i + 1]) >= 0 && percent_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(percent_value(text[i + 1]) * 16 + percent_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
  }
  return out;
}

// The request's header lines; a user name and password in the address are sent as Basic
// credentials, as libcurl does on Linux, unless an Authorization header is given.
std::wstring header_lines(const Request& request, const Url& url) {
  std::string lines;
  bool has_authorization = false;
  for (const auto& [name, value] : request.headers) {
    has_authorization = has_authorization || _stricmp(name.c_str(), "Authorization") == 0;
    lines += name + ": " + value + "\r\n";
  }
  if (!url.userinfo.empty() && !has_authorization) {
    const auto colon = url.userinfo.find(':');
    const std::string user = percent_decoded(url.userinfo.substr(0, colon));
    const std::string password = colon == std::string::npos ? "" : percent_decoded(url.userinfo.substr(colon + 1));
    lines += "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
  }
  return utf8_to_wide(lines);
}

HINTERNET open_session(const std::wstring& agent) {
  // Windows' own proxy settings (automatic configuration included, Windows 8.1 and later), else
  // the proxy configured for WinHTTP.
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  }
  return session;
}

[[noreturn]] void fail_setup(const char* what) {
  throw HttpError(HttpError::Kind::network,
                  std::string("the HTTP client could not ") + what + " (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

long perform(const Request& request, const Url& url, const BodyHandler& handler,
             std::optional<std::chrono::milliseconds> remaining, std::string& location) {
  Limits limits{request, remaining ? std::optional(Clock::now() + *remaining) : std::nullopt, remaining};
  Handle session(open_session(utf8_to_wide(request.user_agent)));
  if (!session.handle) fail_setup("be created");
  Handle connection(WinHttpConnect(session.handle, utf8_to_wide(url.host_name()).c_str(), url.port_number(), 0));
  if (!connection.handle) fail_setup("connect");
  // The path and query go out as checked: WinHTTP is not to escape them again.
  const DWORD flags = (url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  Handle handle(WinHttpOpenRequest(connection.handle, L"GET", utf8_to_wide(url.target()).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle.handle) fail_setup("open the request");
  HINTERNET req = handle.handle;

  auto operation = std::make_shared<Operation>();
  auto* holder = new std::shared_ptr<Operation>(operation);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(req, on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete holder;  // no callback will free it
    fail_setup("watch the request");
  }

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;  // followed by get(), under its rules
  WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  if (is_loopback_host(url.host)) {
    // This computer is reached directly, whatever proxy is configured.
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  }
  auto connect_timeout = request.connect_timeout;
  if (remaining) connect_timeout = std::min(connect_timeout, *remaining);
  const int connect_ms = static_cast<int>(std::clamp<std::int64_t>(connect_timeout.count(), 1, INT_MAX));
  // Sending and receiving are held to the stall and whole limits here (0: WinHTTP's own never ends).
  WinHttpSetTimeouts(req, connect_ms, connect_ms, 0, 0);

  const std::wstring headers = header_lines(request, url);
  if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
    throw winhttp_error(GetLastError());
  }
  await(*operation, limits);
  if (!WinHttpReceiveResponse(req, nullptr)) throw winhttp_error(GetLastError());
  await(*operation, limits);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    throw HttpError(HttpError::Kind::network, "the server's answer has no status");
  }
  if (is_redirect(status)) {
    if (const auto next = header(req, WINHTTP_QUERY_LOCATION)) {
      location = narrow(*next);
      return status;
    }
  }
  if (!is_success(status)) throw HttpError(HttpError::Kind::status, status_text(status), status);

  const auto length = content_length(req);
  if (length && *length > request.max_body_bytes) {
    throw HttpError(HttpError::Kind::too_large, too_large_text(request.max_body_bytes));
  }
  if (handler.started) handler.started(length);
  std::uint64_t received = 0;
  while (true) {
    // Asked what has arrived first, then read that much: a read may otherwise wait for a full buffer.
    if (!WinHttpQueryDataAvailable(req, nullptr)) throw winhttp_error(GetLastError());
    const DWORD available = await(*operation, limits);
    if (available == 0) break;
    const DWORD wanted = std::min(available, static_cast<DWORD>(operation->buffer.size()));
    if (!WinHttpReadData(req, operation->buffer.data(), wanted, nullptr)) throw winhttp_error(GetLastError());
    const DWORD read = await(*operation, limits);
    if (read == 0) break;
    received += read;
    if (received > request.max_body_bytes) {
      throw HttpError(HttpError::Kind::too_large, too_large_text(request.max_body_bytes));
    }
    if (handler.chunk) handler.chunk(std::string_view(operation->buffer.data(), read));
    check(limits);  // a body that keeps coming is still cancelled and held to the whole limit
  }
  if (length && received < *length) {
    throw HttpError(HttpError::Kind::network, "the connection closed after " + std::to_string(received) + " of " +
                                                  std::to_string(*length) + " bytes");
  }
  return status;
}

}  // namespace corvana_arena_client_lib::http::detail
