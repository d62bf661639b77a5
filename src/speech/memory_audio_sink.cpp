/*
 * Appends every block to one growing buffer under a mutex, so other threads can read during
 * synthesis. Opening again sets the rate but keeps the samples; clear empties them and keeps the
 * rate.
 */
#include "speech/memory_audio_sink.hpp"

namespace corvana_arena_client_lib {

void MemoryAudioSink::open(int sample_rate) {
  std::lock_guard lock(mutex_);
  sample_rate_ = sample_rate;
}

void MemoryAudioSink::write(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

std::vector<std::int16_t> MemoryAudioSink::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

std::size_t MemoryAudioSink::sample_count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

int MemoryAudioSink::sample_rate() const {
  std::lock_guard lock(mutex_);
  return sample_rate_;
}

void MemoryAudioSink::clear() {
  std::lock_guard lock(mutex_);
  samples_.clear();
}

}  // namespace corvana_arena_client_lib
