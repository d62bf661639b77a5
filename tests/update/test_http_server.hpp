#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: fixed responses by path, optionally
// sent in delayed chunks, or never answered at all. Every connection is closed after one answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace update_test {

// Holds a response back until the test releases it: what the client does meanwhile is then
// known without looking at a clock.
class ReplyHold {
 public:
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits for the release; false when `stopping` says so first (checked every few milliseconds).
  template <class Stopping>
  bool wait(Stopping stopping) {
    std::unique_lock lock(mutex_);
    while (!released_) {
      if (stopping()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

struct TestResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t chunk_size = 0;  // 0: the body in one write
  std::chrono::milliseconds chunk_delay{0};
  bool send_length = true;
  bool hang = false;  // read the request, then never answer
  std::shared_ptr<ReplyHold> hold;  // answer only once released
};

inline TestResponse body_reply(std::string body) {
  TestResponse response;
  response.body = std::move(body);
  return response;
}
inline TestResponse status_reply(int status, std::string body = {}) {
  TestResponse response = body_reply(std::move(body));
  response.status = status;
  return response;
}
inline TestResponse chunked_reply(std::string body, std::size_t chunk_size, std::chrono::milliseconds delay) {
  TestResponse response = body_reply(std::move(body));
  response.chunk_size = chunk_size;
  response.chunk_delay = delay;
  return response;
}
inline TestResponse unsized_reply(std::string body) {
  TestResponse response = body_reply(std::move(body));
  response.send_length = false;
  return response;
}
inline TestResponse redirect_reply(std::string location) {
  TestResponse response = status_reply(302);
  response.headers.emplace_back("Location", std::move(location));
  return response;
}
inline TestResponse held(TestResponse response, std::shared_ptr<ReplyHold> hold) {
  response.hold = std::move(hold);
  return response;
}
inline TestResponse hanging_reply() {
  TestResponse response;
  response.hang = true;
  return response;
}

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  // Matched against the full target first, then against the path without the query.
  void route(const std::string& path, TestResponse response);
  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_readable(int fd, int timeout_ms) const;   // false when stopping
  bool pause(std::chrono::milliseconds delay) const;  // false when stopping

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, TestResponse> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace update_test
