#pragma once

// Playback on the default sound device through pcaudiolib (PulseAudio, ALSA or OSS, whichever
// answers first).

#include "speech/audio_sink.hpp"

struct audio_object;

namespace corvana_arena_client_lib {

class PcaudioSink : public AudioSink {
 public:
  PcaudioSink() = default;
  PcaudioSink(const PcaudioSink&) = delete;
  PcaudioSink& operator=(const PcaudioSink&) = delete;
  ~PcaudioSink() override;

  void open(int sample_rate) override;
  void write(std::span<const std::int16_t> samples) override;
  void drain() override;
  void discard() override;
  void close() override;

 private:
  audio_object* device_ = nullptr;
};

}  // namespace corvana_arena_client_lib
