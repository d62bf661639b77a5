#include "update/http_fetch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_http_server.hpp"

namespace http = corvana_arena_client_lib::http;
using namespace update_test;

namespace {

// The error's text, or "(fetched)" when the request succeeded.
std::string error_of(const http::Request& request, bool* body_seen = nullptr) {
  http::BodyHandler handler;
  handler.chunk = [&](std::string_view) {
    if (body_seen) *body_seen = true;
  };
  try {
    http::get(request, handler);
  } catch (const http::HttpError& e) {
    return e.what();
  }
  return "(fetched)";
}

http::Request request_for(std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(20);
  return request;
}

}  // namespace

TEST(HttpFetch, OnlyHttpsOrHttpOnThisComputerIsFetched) {
  struct Case {
    const char* url;
    bool allowed;
    bool loopback;
  } cases[] = {
      {"https://updates.example.com/latest.json", true, false},
      {"HTTPS://Updates.Example.com/latest.json", true, false},
      {"https://127.0.0.1/latest.json", true, true},
      {"http://127.0.0.1:8080/latest.json", true, true},
      {"http://127.45.6.7/latest.json", true, true},
      {"http://localhost:1420/latest.json", true, true},
      {"http://LOCALHOST/latest.json", true, true},
      {"http://[::1]:8080/latest.json", true, true},
      {"http://updates.example.com/latest.json", false, false},
      {"http://128.0.0.1/latest.json", false, false},
      {"http://10.0.0.1/latest.json", false, false},
      {"http://localhost.example.com/latest.json", false, false},
      {"http://127.0.0.1.example.com/latest.json", false, false},
      {"http://[::2]/latest.json", false, false},
      {"ftp://127.0.0.1/latest.json", false, true},
      {"file:///etc/passwd", false, false},
      {"updates.example.com/latest.json", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::url_problem(c.url).empty(), c.allowed) << c.url << ": " << http::url_problem(c.url);
    EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
  }
}

TEST(HttpFetch, ShownAddressesCarryNoCredentialsOrQuery) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://updates.example.com/v1/latest.json", "https://updates.example.com/v1/latest.json"},
      {"https://user:secret@updates.example.com/latest.json?token=abc#x", "https://updates.example.com/latest.json"},
      {"https://token@updates.example.com:8443/a/b?x=1", "https://updates.example.com:8443/a/b"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/"},
      {"not a url?token=abc", "an invalid address"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::redacted_url(c.url), c.shown) << c.url;
}

TEST(HttpFetch, APlainHttpAddressElsewhereIsNotEvenAsked) {
  // Refused before any connection: the name need not exist.
  EXPECT_EQ(error_of(request_for("http://updates.invalid/latest.json")),
            "refused: only https addresses are fetched (http only on this computer)");
}

TEST(HttpFetch, RedirectsStayOnTheSameHostAndUnderTheSchemeRule) {
  TestHttpServer server;
  const std::string port = std::to_string(server.port());
  server.route("/latest.json", body_reply("{}"));
  server.route("/moved", redirect_reply("/latest.json"));
  // "localhost" is this computer, but another host than the 127.0.0.1 asked.
  server.route("/to-other-host", redirect_reply("http://localhost:" + port + "/latest.json?token=abc"));
  server.route("/to-http-elsewhere", redirect_reply("http://updates.invalid/latest.json"));
  server.route("/to-ftp", redirect_reply("ftp://127.0.0.1/latest.json"));
  for (int i = 0; i <= http::kMaxRedirects; ++i) {
    server.route("/loop" + std::to_string(i), redirect_reply("/loop" + std::to_string(i + 1)));
  }
  server.route("/loop" + std::to_string(http::kMaxRedirects + 1), body_reply("{}"));

  EXPECT_EQ(error_of(request_for(server.url("/moved"))), "(fetched)");
  EXPECT_EQ(error_of(request_for(server.url("/loop1"))), "(fetched)") << "a few redirects are followed";
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/to-other-host", "refused a redirect to http://localhost:" + port +
                             "/latest.json: redirects are followed only on 127.0.0.1"},
      {"/to-http-elsewhere",
       "refused a redirect to http://updates.invalid/latest.json: only https addresses are fetched (http only on "
       "this computer)"},
      {"/to-ftp", "refused a redirect to ftp://127.0.0.1/latest.json: only https addresses are fetched, not ftp"},
      {"/loop0", "refused: more than " + std::to_string(http::kMaxRedirects) + " redirects (the last to http://127.0.0.1:" +
                     port + "/loop" + std::to_string(http::kMaxRedirects + 1) + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(request_for(server.url(c.path))), c.error) << c.path;
  for (const auto& request : server.requests()) {
    EXPECT_NE(request.headers.at("host"), "localhost:" + port) << "the other host was asked";
  }
}

TEST(HttpFetch, AnAnnouncedLengthOverTheLimitIsNotRead) {
  TestHttpServer server;
  server.route("/big", body_reply(std::string(5000, 'x')));
  auto request = request_for(server.url("/big"));
  request.max_body_bytes = 4096;
  bool body_seen = false;
  EXPECT_EQ(error_of(request, &body_seen), "the response is larger than 4096 bytes");
  EXPECT_FALSE(body_seen);
  server.route("/unsized", unsized_reply(std::string(5000, 'x')));
  request.url = server.url("/unsized");
  EXPECT_EQ(error_of(request), "the response is larger than 4096 bytes") << "without a length, counted as it comes";
}
