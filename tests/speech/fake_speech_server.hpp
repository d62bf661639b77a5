#pragma once

// A stand-in for the Speech Dispatcher daemon, which will not start on a machine without a sound
// device. It speaks the daemon's text protocol on a real unix socket, so the real libspeechd
// client talks to it. Messages are spoken one at a time: BEGIN when one reaches the front, END
// when the test says it is done.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace speech_test {

class FakeSpeechServer {
 public:
  explicit FakeSpeechServer(bool with_modules = true);
  ~FakeSpeechServer();

  std::string socket_path() const { return (dir_ / "speechd.sock").string(); }
  // Commands received so far, as sent ("SET SELF RATE 50"); a message reads "SPEAK <text>".
  std::vector<std::string> commands() const;
  // The message ids handed out for SPEAK, in order.
  std::vector<int> messages() const;
  // Waits until `count` messages have been queued.
  bool wait_for_messages(std::size_t count) const;
  // The message at the front has been spoken to its end.
  void finish_current();

 private:
  void serve();
  void handle(const std::string& line);
  void send(const std::string& text);
  void event(int message, int code, const char* name);
  void begin_next_locked();

  std::filesystem::path dir_;
  bool with_modules_;
  int listener_ = -1;
  int client_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> commands_;
  std::vector<int> messages_;
  std::deque<int> queue_;  // front is speaking once begun
  bool front_begun_ = false;
  bool paused_ = false;
  int next_message_ = 100;
  std::mutex send_mutex_;
  bool receiving_text_ = false;
  std::string text_;
};

}  // namespace speech_test
