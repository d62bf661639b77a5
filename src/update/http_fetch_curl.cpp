// The HTTP client on Linux: one libcurl transfer per request (http_transport.hpp).

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "update/http_transport.hpp"

namespace corvana_arena_client_lib::http::detail {

namespace {

// Transfers may begin on several threads at once; call_once makes the later ones wait until
// libcurl's process-wide setup is finished.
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

// State shared between perform() and the callbacks. libcurl learns from a callback only that it
// stopped, so the actual reason is kept here and turned into an exception afterwards.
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
    // A length of -1 means none was announced; on_write() then enforces the limit by counting.
    // With a limit of 100, an announced 100 passes and 101 stops before the handler hears of it.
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

// Returning less than `length` makes libcurl abort the transfer, so each `return 0` is a stop
// whose reason was stored first.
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
    // Checked before the chunk is passed on, so the handler does not receive bytes beyond the
    // limit.
    if (transfer.received > transfer.request->max_body_bytes) {
      transfer.too_large = true;
      return 0;
    }
    if (transfer.handler->chunk) transfer.handler->chunk(std::string_view(data, length));
    return length;
  } catch (...) {
    // An exception must not unwind through libcurl's C code; it is kept and rethrown by perform().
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
    // A failing `cancelled` counts as a request to stop and is reported as a cancelled transfer.
    return 1;
  }
}

}  // namespace

// Runs one hop: sets up the handle, lets libcurl call back into `transfer`, then sorts out how it
// ended. It returns either a success status or a redirect status with `location` filled in; other
// outcomes throw.
long perform(const Request& request, const Url& url, const BodyHandler& handler,
             std::optional<std::chrono::milliseconds> remaining, std::string& location) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpError::Kind::network, "the HTTP client could not be created");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends an empty header; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) throw HttpError(HttpError::Kind::network, "out of memory building the request");
    // Appending to an existing list returns the same head, so reset() without this release would
    // free the list just extended. On failure above, the old list is still owned and gets freed.
    headers.release();
    headers.reset(appended);
  }

  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.handler = &handler;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The address as checked, written out again: libcurl reads back the same parts.
  const std::string address = url.text();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by get(), under its rules
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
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
    // Zero would mean "no limit" to libcurl, hence the minimum of 1 ms.
    const long total = static_cast<long>(std::max<std::int64_t>(1, remaining->count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total);
    connect_timeout = std::min(connect_timeout, *remaining);
  }
  // Connecting may not outlast the whole: with 30,000 ms to connect but 6,000 ms remaining, 6,000
  // is set. Zero would select libcurl's own default.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, connect_timeout.count())));
  if (request.stall_timeout) {
    // Less than one byte per second over the given time counts as a stall, which libcurl reports
    // as a timeout.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, request.stall_timeout->count())));
  }

  const CURLcode code = curl_easy_perform(c);
  // The stored reasons come before `code`, which would show a stop in on_write() merely as a write
  // error.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.rejected_status != 0) {
    throw HttpError(HttpError::Kind::status, status_text(transfer.rejected_status), transfer.rejected_status);
  }
  if (transfer.too_large) throw HttpError(HttpError::Kind::too_large, too_large_text(request.max_body_bytes));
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
    // A redirect without a target cannot be followed and falls through to the status check.
    if (next != nullptr) {
      location = next;
      return status;
    }
  }
  // An error response without a body gets this far, since on_write() had nothing to reject.
  if (!is_success(status)) throw HttpError(HttpError::Kind::status, status_text(status), status);
  // Without body data on_write() did not run, so the handler's `started` is called from here.
  if (!transfer.started && !transfer.start()) {  // an empty body
    throw HttpError(HttpError::Kind::too_large, too_large_text(request.max_body_bytes));
  }
  return status;
}

}  // namespace corvana_arena_client_lib::http::detail
