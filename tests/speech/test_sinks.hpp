#pragma once

// Audio sinks standing in for a sound device, which this machine does not have.

#include "speech/memory_audio_sink.hpp"
#include "speech/speech_engine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace speech_test {

// Keeps the samples like memory, but takes as long as a device would to play them (sped up by
// `speedup`), so stop and pause meet an utterance still in progress.
class PacedSink final : public corvana_arena_client_lib::MemoryAudioSink {
 public:
  explicit PacedSink(double speedup = 4.0) : speedup_(speedup) {}
  void open(int sample_rate) override {
    rate_ = sample_rate;
    MemoryAudioSink::open(sample_rate);
  }
  void write(std::span<const std::int16_t> samples) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(samples.size() / (rate_ * speedup_)));
    MemoryAudioSink::write(samples);
  }

 private:
  double speedup_;
  int rate_ = 22050;
};

// Lets writes through only as the test allows, so what the engine does between two writes is
// known without a clock. Open it before the engine goes away: a write it holds holds the engine.
class GatedSink final : public corvana_arena_client_lib::MemoryAudioSink {
 public:
  void write(std::span<const std::int16_t> samples) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return open_ || allowed_ > 0; });
      if (!open_) --allowed_;
    }
    MemoryAudioSink::write(samples);
    {
      std::lock_guard lock(mutex_);
      ++written_;
    }
    changed_.notify_all();
  }
  void allow(int writes) {
    {
      std::lock_guard lock(mutex_);
      allowed_ += writes;
    }
    changed_.notify_all();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait_written(int writes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return written_ >= writes; });
  }
  int written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_ = 0;
  int written_ = 0;
  bool open_ = false;
};

// A device that cannot be opened.
class MissingDevice final : public corvana_arena_client_lib::AudioSink {
 public:
  void open(int) override { throw corvana_arena_client_lib::SpeechError("no such device"); }
  void write(std::span<const std::int16_t>) override {}
  void drain() override {}
  void discard() override {}
  void close() override {}
};

// A device that opens but goes away after `writes_before_failure` writes. Its first write waits
// for release(), so a test can queue several utterances before the first one gets anywhere.
class FailingDevice final : public corvana_arena_client_lib::AudioSink {
 public:
  explicit FailingDevice(int writes_before_failure) : left_(writes_before_failure) {}
  void open(int) override { ++opens; }
  void write(std::span<const std::int16_t>) override {
    {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return released; });
    }
    if (left_-- <= 0) throw corvana_arena_client_lib::SpeechError("device unplugged");
  }
  void drain() override {}
  void discard() override {}
  void close() override {}
  void release() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
  }
  std::atomic<int> opens{0};

 private:
  int left_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
};

}  // namespace speech_test
