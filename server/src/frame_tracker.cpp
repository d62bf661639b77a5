/*
 * Follows a WebSocket byte stream without keeping payload: feed collects header bytes until
 * header_length says the header is whole, header_done turns it into a payload count, and feed then
 * skips that many bytes. The state lasts between calls, so a chunk may end anywhere, even inside a
 * header.
 */
#include "frame_tracker.hpp"

#include <algorithm>

namespace corvana::arena {

std::size_t FrameTracker::header_length() const {
  if (header_size_ < 2) return 2;
  const unsigned len7 = header_[1] & 0x7F;
  const std::size_t extended = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  const std::size_t mask = (header_[1] & 0x80) ? 4 : 0;
  return 2 + extended + mask;
}

void FrameTracker::header_done() {
  const unsigned len7 = header_[1] & 0x7F;
  std::uint64_t length = len7;
  // Codes 126 and 127 announce a longer length in two or eight big-endian bytes: 0x01 0x00 gives
  // 256.
  if (len7 >= 126) {
    const std::size_t bytes = len7 == 126 ? 2 : 8;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
  }
  const bool fin = header_[0] & 0x80;
  const bool control = header_[0] & 0x08;
  // Control frames may come between fragments and leave the message as it was.
  if (!control) in_message_ = !fin;
  payload_left_ = length;
  header_size_ = 0;
}

void FrameTracker::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (payload_left_ > 0) {
      const std::uint64_t take = std::min<std::uint64_t>(payload_left_, bytes.size() - i);
      payload_left_ -= take;
      i += static_cast<std::size_t>(take);
      continue;
    }
    header_[header_size_++] = static_cast<unsigned char>(bytes[i++]);
    if (header_size_ >= 2 && header_size_ == header_length()) header_done();
  }
}

}  // namespace corvana::arena
