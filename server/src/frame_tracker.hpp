#pragma once
// Follows the frames of a client's WebSocket byte stream as they arrive from the socket, to
// tell whether the client has left something unfinished: a frame partly sent, or a message
// whose last fragment has not come. The WebSocket stream buffers what it reads ahead, so only
// the bytes themselves say where a frame ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvana::arena {

class FrameTracker {
 public:
  void feed(std::string_view bytes);
  // Inside a frame, or between the fragments of a message.
  bool pending() const { return header_size_ > 0 || payload_left_ > 0 || in_message_; }

 private:
  // Bytes of the header still to come once its first two bytes are known.
  std::size_t header_length() const;
  void header_done();

  unsigned char header_[14] = {};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
  bool in_message_ = false;  // a data frame without FIN came, and no final fragment since
};

}  // namespace corvana::arena
