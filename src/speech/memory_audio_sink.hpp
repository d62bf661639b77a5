#pragma once

// Synthesis to memory: keeps every sample written, for callers that want the audio itself
// rather than playback (and for machines without a sound device).

#include "speech/audio_sink.hpp"

#include <mutex>
#include <vector>

namespace corvana_arena_client_lib {

class MemoryAudioSink : public AudioSink {
 public:
  void open(int sample_rate) override;
  void write(std::span<const std::int16_t> samples) override;
  void drain() override {}
  void discard() override {}
  void close() override {}

  // Safe to call from any thread while an engine writes.
  std::vector<std::int16_t> samples() const;
  std::size_t sample_count() const;
  int sample_rate() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  int sample_rate_ = 0;
};

}  // namespace corvana_arena_client_lib
