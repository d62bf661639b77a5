// Where a client's frames end, read from its raw bytes however the socket splits them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_tracker.hpp"

using corvana::arena::FrameTracker;

namespace {

// One frame as a client sends it: FIN, opcode, the length in its shortest form, a mask key.
std::string frame(bool fin, unsigned opcode, std::size_t length, bool masked = true) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    out.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  if (masked) out += std::string("\x12\x34\x56\x78", 4);
  out += std::string(length, 'x');
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> whole_messages() {
  return {
      {"a small masked text frame", frame(true, 0x1, 15)},
      {"an empty frame", frame(true, 0x1, 0)},
      {"a 16-bit length", frame(true, 0x2, 300)},
      {"a 64-bit length", frame(true, 0x1, 70'000)},
      {"an unmasked frame", frame(true, 0x1, 20, false)},
      {"a close frame", frame(true, 0x8, 2)},
      {"three fragments with a ping between", frame(false, 0x1, 10) + frame(true, 0x9, 4) + frame(false, 0x0, 5) +
                                                  frame(true, 0x0, 7)},
  };
}

}  // namespace

// Byte by byte, each of these is unfinished until its very last byte.
TEST(FrameTracker, AMessageIsPendingUntilItsLastByte) {
  for (const auto& c : whole_messages()) {
    FrameTracker t;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      t.feed(std::string_view(c.bytes).substr(i, 1));
      const bool last = i + 1 == c.bytes.size();
      ASSERT_EQ(t.pending(), !last) << c.name << ", after byte " << i + 1 << " of " << c.bytes.size();
    }
  }
}

// However one read splits it, a stream of whole messages ends settled, and one that stops
// short of the end does not.
TEST(FrameTracker, ReadsSplitAnywhereAgree) {
  std::string stream;
  for (const auto& c : whole_messages())
    if (c.bytes.size() < 1000) stream += c.bytes;
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    FrameTracker t;
    t.feed(std::string_view(stream).substr(0, split));
    t.feed(std::string_view(stream).substr(split));
    ASSERT_FALSE(t.pending()) << "split at " << split;
  }
  // A whole message and the start of the next in one read: the next one is pending.
  for (std::size_t extra = 1; extra < 6; ++extra) {
    FrameTracker t;
    const std::string next = frame(true, 0x1, 15);
    t.feed(frame(true, 0x1, 15) + next.substr(0, extra));
    EXPECT_TRUE(t.pending()) << extra << " bytes of the next frame";
  }
}

// A fragmented message stays pending across control frames, which are whole in themselves.
TEST(FrameTracker, ControlFramesLeaveAFragmentedMessageOpen) {
  FrameTracker t;
  t.feed(frame(true, 0xA, 0));  // a pong alone
  EXPECT_FALSE(t.pending());
  t.feed(frame(false, 0x1, 3));
  EXPECT_TRUE(t.pending());
  t.feed(frame(true, 0xA, 0));
  EXPECT_TRUE(t.pending());
  t.feed(frame(true, 0x0, 3));
  EXPECT_FALSE(t.pending());
}
