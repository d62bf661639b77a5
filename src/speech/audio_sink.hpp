#pragma once

// Where synthesized 16-bit mono samples go: a sound device, or memory.

#include <cstdint>
#include <span>

namespace corvana_arena_client_lib {

// Used by one engine thread at a time; every failure is thrown as SpeechError.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void open(int sample_rate) = 0;
  // May block while the device plays, which is what paces synthesis.
  virtual void write(std::span<const std::int16_t> samples) = 0;
  // Waits until everything written has been played.
  virtual void drain() = 0;
  // Drops what was written but not yet played.
  virtual void discard() = 0;
  virtual void close() = 0;
};

}  // namespace corvana_arena_client_lib
