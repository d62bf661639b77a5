/*
 * Serves one client on a unix socket in a temporary directory, from a thread of its own. serve()
 * cuts the incoming bytes into lines, and handle() records them, answers and moves the message
 * queue, while the test ends the front message through finish_current(). mutex_ guards the queue
 * and the records, and send_mutex_ guards writing and the client descriptor; where both are
 * needed, mutex_ is taken first.
 */
#include "fake_speech_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace speech_test {

namespace {
std::filesystem::path make_temp_dir() {
  // mkdtemp() overwrites the six X characters in place, so it needs a writable string; the unique
  // result keeps servers running side by side apart.
  std::string pattern = (std::filesystem::temp_directory_path() / "speechd-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Only the line is converted, so the prefix has to be given in capitals. The cast is needed
// because toupper() is undefined for negative char values.
bool starts_with_ci(const std::string& line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}
}  // namespace

FakeSpeechServer::FakeSpeechServer(bool with_modules) : dir_(make_temp_dir()), with_modules_(with_modules) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the final zero from the initialisation.
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
    throw std::runtime_error("cannot listen on " + socket_path());
  }
  // Started last: the socket is already listening, so a client may connect as soon as the
  // constructor returns, even before accept() is reached.
  thread_ = std::thread([this] { serve(); });
}

// Shutting the sockets down makes a blocked accept() or read() return, which ends serve(). They
// are closed after the join, so their numbers cannot be reused while the thread still works with
// them.
FakeSpeechServer::~FakeSpeechServer() {
  ::shutdown(listener_, SHUT_RDWR);
  {
    std::lock_guard lock(send_mutex_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }
  thread_.join();
  ::close(listener_);
  if (client_ >= 0) ::close(client_);
  std::filesystem::remove_all(dir_);
}

void FakeSpeechServer::serve() {
  int client = ::accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  {
    std::lock_guard lock(send_mutex_);
    client_ = client;
  }
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(client, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // A read can end inside a line or bring several: "SPEAK\r\nHel" handles "SPEAK" and keeps
    // "Hel" for the next round.
    for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      handle(line);
    }
  }
}

// Called from the server thread and from the test's thread; the lock keeps a reply and an event
// from mixing.
void FakeSpeechServer::send(const std::string& text) {
  std::lock_guard lock(send_mutex_);
  if (client_ >= 0) (void)!::write(client_, text.data(), text.size());
}

// For message 100, BEGIN goes out as "701-100", "701-1" and "701 BEGIN". The 1 is the client id
// that HISTORY GET CLIENT_ID also answers.
void FakeSpeechServer::event(int message, int code, const char* name) {
  send(std::to_string(code) + "-" + std::to_string(message) + "\r\n" + std::to_string(code) + "-1\r\n" +
       std::to_string(code) + " " + name + "\r\n");
}

// The caller holds mutex_. It does nothing when the queue is empty, the front has begun or output
// is paused, so it can follow any change of these.
void FakeSpeechServer::begin_next_locked() {
  if (queue_.empty() || front_begun_ || paused_) return;
  front_begun_ = true;
  event(queue_.front(), 701, "BEGIN");
}

void FakeSpeechServer::handle(const std::string& line) {
  std::unique_lock lock(mutex_);
  if (receiving_text_) {
    if (line != ".") {
      // Text lines "A" and "B" followed by "." are recorded as one entry, "SPEAK A\nB".
      text_ += (text_.empty() ? "" : "\n") + line;
      return;
    }
    receiving_text_ = false;
    int message = next_message_++;
    commands_.push_back("SPEAK " + text_);
    messages_.push_back(message);
    queue_.push_back(message);
    send("225-" + std::to_string(message) + "\r\n225 OK MESSAGE QUEUED\r\n");
    begin_next_locked();  // sent at once: the event may overtake the client's own bookkeeping
    changed_.notify_all();
    return;
  }
  // The bare SPEAK line is recorded too, so a message leaves two entries: the command and later
  // its text.
  commands_.push_back(line);
  changed_.notify_all();
  if (starts_with_ci(line, "SPEAK")) {
    receiving_text_ = true;
    text_.clear();
    send("230 OK RECEIVING DATA\r\n");
  } else if (starts_with_ci(line, "LIST OUTPUT_MODULES")) {
    send(with_modules_ ? "250-espeak-ng\r\n250 OK MODULE LIST SENT\r\n" : "250 OK MODULE LIST SENT\r\n");
  } else if (starts_with_ci(line, "LIST SYNTHESIS_VOICES")) {
    send("249-Alice\ten-us\tnone\r\n249-Bruno\tde_DE\tnone\r\n249-Chloe\ten-GB\tnone\r\n249 OK VOICE LIST SENT\r\n");
  } else if (starts_with_ci(line, "CANCEL SELF")) {
    send("210 OK CANCELED\r\n");
    // Messages that never began are cancelled as well. paused_ stays as it was, so a message sent
    // after a cancel during a pause still waits for RESUME.
    for (int message : queue_) event(message, 703, "CANCELED");
    queue_.clear();
    front_begun_ = false;
  } else if (starts_with_ci(line, "PAUSE SELF")) {
    send("210 OK PAUSED\r\n");
    paused_ = true;
    if (front_begun_) event(queue_.front(), 704, "PAUSED");
  } else if (starts_with_ci(line, "RESUME SELF")) {
    send("210 OK RESUMED\r\n");
    bool was_paused = std::exchange(paused_, false);
    if (was_paused && front_begun_) event(queue_.front(), 705, "RESUMED");
    // Begins a message that was queued during the pause and so had no BEGIN yet.
    begin_next_locked();
  } else if (starts_with_ci(line, "QUIT")) {
    send("231 HAPPY HACKING\r\n");
  } else if (starts_with_ci(line, "HISTORY GET CLIENT_ID")) {
    send("227-1\r\n227 OK CLIENT ID SENT\r\n");
  } else {
    send("200 OK\r\n");
  }
}

std::vector<std::string> FakeSpeechServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<int> FakeSpeechServer::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool FakeSpeechServer::wait_for_messages(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return messages_.size() >= count; });
}

// Does nothing unless the front message has begun. During a pause END is still sent, but the next
// message waits for RESUME.
void FakeSpeechServer::finish_current() {
  std::lock_guard lock(mutex_);
  if (queue_.empty() || !front_begun_) return;
  event(queue_.front(), 702, "END");
  queue_.pop_front();
  front_begun_ = false;
  begin_next_locked();
}

}  // namespace speech_test
