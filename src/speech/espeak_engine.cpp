/*
 * Speaks queued utterances one after another on a single synthesis thread. speak puts a job in the
 * queue and wakes run, which hands it to synthesize; eSpeak NG then calls synth_callback with
 * blocks of samples, and on_samples passes them to the sink. One mutex guards the queue, the
 * current job and the flags, and it is released around synthesis, sink writes and observer calls
 * so that stop and pause can get in. Cancelling works by number: raising generation_ makes the
 * running job stale, and the next callback sees that and ends it.
 */
#include "speech/espeak_engine.hpp"

#include "speech/espeak_runtime.hpp"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvana_arena_client_lib {

namespace {

constexpr const char* kDefaultVoice = "en";

// Claimed by the constructor's exchange and given back by the destructor or when the runtime is
// not ready, so a second engine is refused while one lives.
std::atomic<bool> g_espeak_in_use{false};

// Turns a factor around 1.0 into the library's own scale: pitch 1.5 with normal 50 gives 75, while
// 3.0 gives 150 and is clamped to 100.
int scaled(double value, double normal, int low, int high) {
  return std::clamp(static_cast<int>(std::lround(value * normal)), low, high);
}

std::string status_text(espeak_ng_STATUS status) {
  char buffer[256] = {};
  espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
  return buffer;
}

class EspeakEngine final : public SpeechEngine {
 public:
  EspeakEngine(SpeechObserver& observer, std::shared_ptr<AudioSink> sink);
  ~EspeakEngine() override;

  std::string name() const override { return "espeak-ng"; }
  std::vector<Voice> voices() override { return voices_; }
  void speak(Utterance utterance, QueueMode mode) override;
  void stop() override;
  void pause() override;
  void resume() override;
  bool speaking() const override;
  bool paused() const override;

 private:
  struct Job {
    Utterance utterance;
    std::uint64_t generation = 0;
  };

  struct Outcome {
    bool interrupted = false;
    std::optional<std::string> error;
  };

  static int synth_callback(short* samples, int count, espeak_EVENT* events);
  int on_samples(std::span<const std::int16_t> samples);
  void run();
  Outcome synthesize(const Job& job);
  bool speaking_locked() const { return current_active() || !queue_.empty(); }
  // A job counts only while its generation is the latest: one queued at 4 turns inactive when stop
  // raises the counter to 5, though it stays in current_ until synthesize returns.
  bool current_active() const { return current_ && current_->generation == generation_; }

  // The C callback is given no engine pointer, so it finds the engine through this; set before the
  // thread starts and cleared after it is joined.
  static EspeakEngine* active_;

  SpeechObserver& observer_;
  std::shared_ptr<AudioSink> sink_;
  int sample_rate_ = 0;
  std::vector<Voice> voices_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::optional<Job> current_;
  std::uint64_t generation_ = 0;  // raised by stop: every job of an older generation is abandoned
  bool paused_ = false;
  bool sink_open_ = false;
  bool shutting_down_ = false;
  std::optional<std::string> write_error_;  // set by the callback, read by the synthesis thread
  std::thread thread_;
};

EspeakEngine* EspeakEngine::active_ = nullptr;

EspeakEngine::EspeakEngine(SpeechObserver& observer, std::shared_ptr<AudioSink> sink)
    : observer_(observer), sink_(std::move(sink)) {
  if (g_espeak_in_use.exchange(true)) throw SpeechError("espeak-ng is already in use in this process");
  const EspeakRuntime& runtime = espeak_runtime();
  if (!runtime.ready()) {
    // The destructor does not run when a constructor throws, so the claim is given back by hand.
    g_espeak_in_use = false;
    throw SpeechError("espeak-ng could not load its voice data");
  }
  sample_rate_ = runtime.sample_rate;
  voices_ = runtime.voices;
  active_ = this;
  espeak_SetSynthCallback(&EspeakEngine::synth_callback);
  thread_ = std::thread([this] { run(); });
}

EspeakEngine::~EspeakEngine() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    // Makes the running job stale so that its next callback ends synthesis; the join below then
    // waits only for that job to wind up.
    ++generation_;
    queue_.clear();
    paused_ = false;
  }
  wake_.notify_all();
  thread_.join();
  if (sink_open_) sink_->close();
  active_ = nullptr;
  g_espeak_in_use = false;
}

void EspeakEngine::speak(Utterance utterance, QueueMode mode) {
  {
    std::lock_guard lock(mutex_);
    if (!sink_open_) {
      // The synthesis thread is idle whenever the sink is closed, so opening it here is safe, and
      // a missing sound device is reported to the caller rather than lost in the background.
      try {
        sink_->open(sample_rate_);
      } catch (const std::exception& e) {
        throw SpeechError(std::string("Speech playback failed: ") + e.what());
      }
      sink_open_ = true;
    }
    if (mode == QueueMode::flush) {
      // Raised before the push below, so the new job carries the new number and only the older
      // ones are dropped.
      ++generation_;
      queue_.clear();
      paused_ = false;
    }
    queue_.push_back({std::move(utterance), generation_});
  }
  wake_.notify_all();
}

void EspeakEngine::stop() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    // Jobs cleared here were never taken by run, so the observer hears nothing of them; the
    // running one still gets its finished call.
    queue_.clear();
    paused_ = false;
  }
  wake_.notify_all();
}

void EspeakEngine::pause() {
  std::lock_guard lock(mutex_);
  if (speaking_locked()) paused_ = true;
}

void EspeakEngine::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

bool EspeakEngine::speaking() const {
  std::lock_guard lock(mutex_);
  return speaking_locked();
}

bool EspeakEngine::paused() const {
  std::lock_guard lock(mutex_);
  return paused_ && speaking_locked();
}

int EspeakEngine::synth_callback(short* samples, int count, espeak_EVENT*) {
  if (!active_) return 1;
  std::span<const std::int16_t> span;
  if (samples && count > 0) span = {reinterpret_cast<const std::int16_t*>(samples), static_cast<std::size_t>(count)};
  return active_->on_samples(span);
}

// Runs on the synthesis thread inside espeak_Synth. Returning 1 makes eSpeak NG abandon the text.
int EspeakEngine::on_samples(std::span<const std::int16_t> samples) {
  {
    std::unique_lock lock(mutex_);
    // Holding the callback is how pause works: eSpeak NG waits, and so does the sound device.
    wake_.wait(lock, [&] { return !paused_ || !current_active() || shutting_down_; });
    if (!current_active() || shutting_down_) return 1;
  }
  if (samples.empty()) return 0;
  try {
    // Written without the lock, since a write may block for as long as the device plays and stop
    // must still get the mutex.
    sink_->write(samples);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    // An exception must not unwind through eSpeak NG's C code, so the text is kept here and
    // synthesize picks it up.
    write_error_ = e.what();
    return 1;
  }
  return 0;
}

void EspeakEngine::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return shutting_down_ || !queue_.empty(); });
    if (shutting_down_) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // A copy, because current_ is reset before the observer is told and the id is still needed
    // then.
    Job job = *current_;
    write_error_.reset();
    lock.unlock();
    Outcome outcome = synthesize(job);
    lock.lock();
    current_.reset();
    if (write_error_) {
      // The device went away: what is queued would fail the same way. The next speak reopens it.
      queue_.clear();
      paused_ = false;
    }
    if (queue_.empty() && sink_open_) {
      sink_->close();
      sink_open_ = false;
    }
    // Reported once speaking() already tells the same.
    lock.unlock();
    observer_.finished(job.utterance.id, outcome.interrupted, outcome.error);
    lock.lock();
  }
}

EspeakEngine::Outcome EspeakEngine::synthesize(const Job& job) {
  const Utterance& u = job.utterance;
  observer_.started(u.id);
  Outcome outcome;
  const std::string& voice = u.voice_id && !u.voice_id->empty() ? *u.voice_id : std::string(kDefaultVoice);
  espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.c_str());
  if (status != ENS_OK) {
    outcome.error = "Speech failed: cannot load voice `" + voice + "`: " + status_text(status);
  } else {
    espeak_ng_SetParameter(espeakRATE, scaled(u.rate, espeakRATE_NORMAL, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);
    espeak_ng_SetParameter(espeakPITCH, scaled(u.pitch, 50, 0, 100), 0);
    espeak_ng_SetParameter(espeakVOLUME, scaled(u.volume, 100, 0, 200), 0);
    // The size includes the terminating zero, so "Hi" is passed as 3 bytes.
    status = espeak_ng_Synthesize(u.text.c_str(), u.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                  nullptr, nullptr);
    // A stopped synthesis is no error by itself; the checks below decide whether it was
    // interrupted or failed while writing.
    if (status != ENS_OK && status != ENS_SPEECH_STOPPED) outcome.error = "Speech failed: " + status_text(status);
  }
  {
    std::lock_guard lock(mutex_);
    outcome.interrupted = !current_active();
    if (write_error_) outcome.error = "Speech playback failed: " + *write_error_;
  }
  if (outcome.interrupted && !write_error_) outcome.error.reset();  // stopped on purpose
  // The two results exclude each other: a failed write wins over a stop that came at the same
  // time.
  if (outcome.error) outcome.interrupted = false;
  try {
    if (outcome.interrupted || outcome.error) {
      sink_->discard();
    } else {
      sink_->drain();
    }
  } catch (const std::exception& e) {
    // Only a failed drain can turn a success into an error; a failing discard leaves the outcome
    // as decided.
    if (!outcome.error && !outcome.interrupted) outcome.error = std::string("Speech playback failed: ") + e.what();
  }
  return outcome;
}

}  // namespace

std::unique_ptr<SpeechEngine> make_espeak_engine(SpeechObserver& observer, std::shared_ptr<AudioSink> sink) {
  if (!sink) throw SpeechError("espeak-ng needs an audio output");
  return std::make_unique<EspeakEngine>(observer, std::move(sink));
}

}  // namespace corvana_arena_client_lib
