#pragma once

// The narrow surface the speech commands need from a synthesizer. Engines run their own threads;
// the service calls them from a single thread of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvana_arena_client_lib {

// A failure of the engine, with a text meant for the player.
class SpeechError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Voice {
  std::string id;
  std::string name;
  std::string language;  // BCP 47 style, e.g. "en-US"
};

// Parameters are in the command's units: rate 0.1–4, pitch 0.5–2 (1 is normal for both),
// volume 0–1. Each engine maps them onto its own scale.
struct Utterance {
  std::uint64_t id = 0;
  std::string text;
  std::optional<std::string> voice_id;
  double rate = 1.0;
  double pitch = 1.0;
  double volume = 1.0;
};

enum class QueueMode { flush, add };

// Progress reports, called from engine threads.
class SpeechObserver {
 public:
  virtual ~SpeechObserver() = default;
  virtual void started(std::uint64_t utterance_id) = 0;
  // `error` is set when the utterance could not be spoken to its end for another reason than stop.
  virtual void finished(std::uint64_t utterance_id, bool interrupted, std::optional<std::string> error) = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  virtual std::string name() const = 0;
  virtual std::vector<Voice> voices() = 0;
  // Queues the utterance and returns at once; throws SpeechError when it cannot be accepted.
  // The voice id, if any, names one of voices().
  virtual void speak(Utterance utterance, QueueMode mode) = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool speaking() const = 0;
  virtual bool paused() const = 0;
};

// Creates an engine reporting to the observer, which outlives it. Throws (any std::exception)
// with the reason when no engine can be had.
using SpeechEngineFactory = std::function<std::unique_ptr<SpeechEngine>(SpeechObserver&)>;

}  // namespace corvana_arena_client_lib
