// The update service's HTTP client on Windows (WinHTTP), run under Wine against a small HTTP
// server on 127.0.0.1 in the same process: bodies and their limits, statuses, redirects (read
// against the address that answered, on the same host only), headers, a connection cut mid-body,
// cancellation and the stall and whole limits. A response the test holds back never comes, so
// each limit is the only way out of its case: nothing here depends on how fast anything runs.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/http_fetch.hpp"

namespace http = corvana_arena_client_lib::http;

namespace {

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool send_length = true;
  std::optional<std::size_t> cut_after;   // close the connection after this many body bytes
  std::optional<std::size_t> hold_after;  // send this many body bytes, then nothing until the server stops
};

Reply body_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}
Reply status_reply(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}
Reply redirect_reply(std::string location) {
  Reply reply = status_reply(302);
  reply.headers.push_back("Location: " + location);
  return reply;
}

struct Seen {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

class Server {
 public:
  Server() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the test server could not listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    closesocket(listener_);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    WSACleanup();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::uint16_t port() const { return port_; }
  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    while (true) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  static bool send_all(SOCKET s, std::string_view data) {
    while (!data.empty()) {
      const int sent = send(s, data.data(), static_cast<int>(data.size()), 0);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void serve(SOCKET client) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    Seen request;
    const auto first_space = head.find(' ');
    request.target = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
      const auto end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      at = end;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    Reply reply = status_reply(404);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
      const auto path = request.target.substr(0, request.target.find('?'));
      if (auto it = routes_.find(request.target); it != routes_.end()) {
        reply = it->second;
      } else if (auto by_path = routes_.find(path); by_path != routes_.end()) {
        reply = by_path->second;
      }
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nConnection: close\r\n";
    for (const auto& header : reply.headers) response += header + "\r\n";
    if (reply.send_length) response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    response += "\r\n";
    const std::size_t sent_body = std::min(reply.body.size(), reply.cut_after.value_or(reply.hold_after.value_or(reply.body.size())));
    send_all(client, response + reply.body.substr(0, sent_body));
    if (reply.hold_after) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_; });
    }
    shutdown(client, SD_BOTH);
    closesocket(client);
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Reply> routes_;
  std::vector<Seen> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

struct Outcome {
  std::optional<http::HttpError::Kind> kind;  // none when fetched
  std::string text;                           // the error's text, or the body fetched
  std::optional<std::optional<std::uint64_t>> started;
};

Outcome fetch(http::Request request) {
  Outcome outcome;
  std::string body;
  http::BodyHandler handler;
  handler.started = [&](std::optional<std::uint64_t> length) { outcome.started = length; };
  handler.chunk = [&](std::string_view chunk) { body.append(chunk); };
  try {
    http::get(request, handler);
    outcome.text = body;
  } catch (const http::HttpError& e) {
    outcome.kind = e.kind();
    outcome.text = e.what();
  }
  return outcome;
}

http::Request request_for(const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeout = std::chrono::seconds(60);
  return request;
}

using Kind = http::HttpError::Kind;

}  // namespace

TEST(WinHttpFetch, BodiesStatusesAndLimits) {
  Server server;
  Reply unsized = body_reply("no length given");
  unsized.send_length = false;
  Reply big_unsized = body_reply(std::string(5000, 'y'));
  big_unsized.send_length = false;
  Reply cut = body_reply(std::string(1000, 'z'));
  cut.cut_after = 500;
  server.route("/ok", body_reply("hello"));
  server.route("/empty", body_reply(""));
  server.route("/unsized", unsized);
  server.route("/missing", status_reply(404));
  server.route("/failing", status_reply(500));
  server.route("/big", body_reply(std::string(5000, 'x')));
  server.route("/big-unsized", big_unsized);
  server.route("/cut", cut);
  server.route("/no-location", status_reply(302));

  struct Case {
    const char* path;
    std::optional<Kind> kind;
    std::string text;
    std::optional<std::optional<std::uint64_t>> started;  // what the body handler was told
  } cases[] = {
      {"/ok", std::nullopt, "hello", std::optional<std::uint64_t>(5)},
      {"/empty", std::nullopt, "", std::optional<std::uint64_t>(0)},
      {"/unsized", std::nullopt, "no length given", std::optional<std::uint64_t>()},
      {"/missing", Kind::status, "the server answered with HTTP status 404", std::nullopt},
      {"/failing", Kind::status, "the server answered with HTTP status 500", std::nullopt},
      {"/no-location", Kind::status, "the server answered with HTTP status 302", std::nullopt},
      // An announced length over the limit is refused before the body is read.
      {"/big", Kind::too_large, "the response is larger than 4096 bytes", std::nullopt},
      {"/big-unsized", Kind::too_large, "the response is larger than 4096 bytes", std::optional<std::uint64_t>()},
      {"/cut", Kind::network, "the connection closed after 500 of 1000 bytes", std::optional<std::uint64_t>(1000)},
  };
  for (const auto& c : cases) {
    auto request = request_for(server.url(c.path));
    request.max_body_bytes = 4096;
    const auto outcome = fetch(request);
    EXPECT_EQ(outcome.kind, c.kind) << c.path << ": " << outcome.text;
    EXPECT_EQ(outcome.text, c.text) << c.path;
    EXPECT_EQ(outcome.started, c.started) << c.path;
  }
}

TEST(WinHttpFetch, RedirectsAreReadAgainstTheirAddressAndStayOnTheSameHost) {
  Server server;
  const std::string port = std::to_string(server.port());
  server.route("/ok", body_reply("landed"));
  server.route("/a/ok", body_reply("landed in a"));
  server.route("/moved", redirect_reply("/ok"));
  server.route("/a/b/up", redirect_reply("../ok"));
  server.route("/a/here", redirect_reply("ok?x=1#part"));
  server.route("/absolute", redirect_reply(server.url("/ok")));
  server.route("/to-other-host", redirect_reply("http://localhost:" + port + "/ok?token=abc"));
  server.route("/scheme-relative", redirect_reply("//localhost:" + port + "/ok"));
  server.route("/to-http-elsewhere", redirect_reply("http://updates.invalid/ok"));
  server.route("/to-ftp", redirect_reply("ftp://127.0.0.1/ok"));
  for (int i = 0; i <= http::kMaxRedirects; ++i) {
    server.route("/loop" + std::to_string(i), redirect_reply("/loop" + std::to_string(i + 1)));
  }
  server.route("/loop" + std::to_string(http::kMaxRedirects + 1), body_reply("landed"));

  const std::string other = "refused a redirect to http://localhost:" + port +
                            "/ok: redirects are followed only on 127.0.0.1";
  struct Case {
    std::string path;
    std::optional<Kind> kind;
    std::string text;
  } cases[] = {
      {"/moved", std::nullopt, "landed"},
      {"/a/b/up", std::nullopt, "landed in a"},
      {"/a/here", std::nullopt, "landed in a"},
      {"/absolute", std::nullopt, "landed"},
      {"/loop1", std::nullopt, "landed"},  // five redirects are followed
      {"/to-other-host", Kind::refused, other},
      {"/scheme-relative", Kind::refused, other},
      {"/to-http-elsewhere", Kind::refused,
       "refused a redirect to http://updates.invalid/ok: only https addresses are fetched (http only on this computer)"},
      {"/to-ftp", Kind::refused, "refused a redirect to ftp://127.0.0.1/ok: only https addresses are fetched, not ftp"},
      {"/loop0", Kind::refused,
       "refused: more than 5 redirects (the last to http://127.0.0.1:" + port + "/loop6)"},
  };
  for (const auto& c : cases) {
    const auto outcome = fetch(request_for(server.url(c.path)));
    EXPECT_EQ(outcome.kind, c.kind) << c.path << ": " << outcome.text;
    EXPECT_EQ(outcome.text, c.text) << c.path;
  }
  bool query_kept = false;
  for (const auto& seen : server.seen()) {
    EXPECT_EQ(seen.headers.at("host"), "127.0.0.1:" + port) << "another host was asked for " << seen.target;
    query_kept = query_kept || seen.target == "/a/ok?x=1";
  }
  EXPECT_TRUE(query_kept) << "a redirect's query is sent, its fragment is not";
}

TEST(WinHttpFetch, SendsItsHeadersAgentAndCredentials) {
  Server server;
  server.route("/ok", body_reply("fine"));
  auto request = request_for("http://user:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/ok?a=%20b");
  request.headers = {{"X-Update-Channel", "beta"}, {"Accept", "application/json"}};
  request.user_agent = "CorvanaDadir/1.0.0 (updater)";
  EXPECT_EQ(fetch(request).text, "fine");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/ok?a=%20b") << "the query goes out as written";
  EXPECT_EQ(seen[0].headers.at("x-update-channel"), "beta");
  EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "CorvanaDadir/1.0.0 (updater)");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
}

TEST(WinHttpFetch, CancellationAndTheLimitsEndAStalledBody) {
  Server server;
  Reply stalled = body_reply(std::string(100, 's'));
  stalled.hold_after = 10;
  server.route("/stalled", stalled);

  // Cancelled once the first bytes are in; the server never sends the rest.
  {
    std::atomic<bool> cancel{false};
    auto request = request_for(server.url("/stalled"));
    request.cancelled = [&] { return cancel.load(); };
    http::BodyHandler handler;
    handler.chunk = [&](std::string_view) { cancel = true; };
    try {
      http::get(request, handler);
      ADD_FAILURE() << "a held body was fetched";
    } catch (const http::HttpError& e) {
      EXPECT_EQ(e.kind(), Kind::cancelled) << e.what();
      EXPECT_STREQ(e.what(), "the transfer was cancelled");
    }
  }
  auto stall = request_for(server.url("/stalled"));
  stall.stall_timeout = std::chrono::seconds(1);
  auto outcome = fetch(stall);
  EXPECT_EQ(outcome.kind, Kind::timeout) << outcome.text;
  EXPECT_EQ(outcome.text, "timed out (nothing arrived for 1 s)");

  auto whole = request_for(server.url("/stalled"));
  whole.timeout = std::chrono::milliseconds(1500);
  outcome = fetch(whole);
  EXPECT_EQ(outcome.kind, Kind::timeout) << outcome.text;
  EXPECT_EQ(outcome.text, "timed out (not finished within 1500 ms)");
}

TEST(WinHttpFetch, NoServerIsANetworkFailure) {
  std::uint16_t port = 0;
  {
    Server closed;  // a port that was just free, and is again
    port = closed.port();
  }
  const auto outcome = fetch(request_for("http://127.0.0.1:" + std::to_string(port) + "/ok"));
  EXPECT_EQ(outcome.kind, Kind::network) << outcome.text;
}
