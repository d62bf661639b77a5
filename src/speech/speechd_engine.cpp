/*
 * Speaks through a Speech Dispatcher connection and turns its notifications into observer reports.
 * speak sends the text and files the returned message id with the utterance id; notifications,
 * arriving on the library's own thread, look that id up and drop the entry on end or cancel. A
 * static callback finds the one live engine through a global pointer under the registry mutex,
 * while the engine's own mutex guards messages and pause state. Stopping marks messages as
 * cancelled at once and leaves their removal to the server's notification.
 */
#include "speech/speechd_engine.hpp"

#include "speech/language_tag.hpp"

#include <speech-dispatcher/libspeechd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace corvana_arena_client_lib {

namespace {

// Speech Dispatcher's scales run from -100 to 100 with 0 as normal; ours are factors around 1.
int to_speechd_scale(double value, double low, double high) {
  // Each side of 1 has its own slope, so both ends of the range reach full scale. With 0.1 to 4,
  // rate 2.5 gives 1.5 / 3, so 50, and 0.1 gives -0.9 / 0.9, so -100.
  double scaled = value >= 1.0 ? (value - 1.0) / (high - 1.0) : (value - 1.0) / (1.0 - low);
  return std::clamp(static_cast<int>(std::lround(scaled * 100.0)), -100, 100);
}

class SpeechdEngine;

// libspeechd calls back without any context, so the live engine is found here.
std::atomic<bool> g_in_use{false};
std::mutex g_registry_mutex;
SpeechdEngine* g_engine = nullptr;

class SpeechdEngine final : public SpeechEngine {
 public:
  SpeechdEngine(SpeechObserver& observer, const SpeechdConnection& connection);
  ~SpeechdEngine() override;

  std::string name() const override { return "speech-dispatcher"; }
  std::vector<Voice> voices() override;
  void speak(Utterance utterance, QueueMode mode) override;
  void stop() override;
  void pause() override;
  void resume() override;
  bool speaking() const override;
  bool paused() const override;

  void on_event(int message, SPDNotificationType type);

 private:
  struct Message {
    std::uint64_t utterance_id = 0;
    bool begun = false;  // a message dropped before it was heard gets no finish report
    bool cancelled = false;  // stop was asked; the server's confirmation may still be on its way
  };

  void connect(const SpeechdConnection& connection);
  static void callback(size_t message, size_t client, SPDNotificationType type);
  bool speaking_locked() const;
  void report(std::uint64_t utterance_id, SPDNotificationType type);
  void cancel_all();

  SpeechObserver& observer_;
  SPDConnection* connection_ = nullptr;
  bool custom_voice_ = false;  // service thread only

  mutable std::mutex mutex_;
  std::map<int, Message> messages_;
  // Notifications that overtook spd_say's answer, kept until the message id is known.
  std::map<int, std::vector<SPDNotificationType>> early_;
  bool paused_ = false;
};

SpeechdEngine::SpeechdEngine(SpeechObserver& observer, const SpeechdConnection& connection) : observer_(observer) {
  // exchange tests and sets in one step, so of two engines being built at once only one gets past.
  if (g_in_use.exchange(true)) throw SpeechError("speech-dispatcher is already in use in this process");
  try {
    connect(connection);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the flag is given back
    // here.
    g_in_use = false;
    throw;
  }
  connection_->callback_begin = connection_->callback_end = connection_->callback_cancel = &callback;
  {
    std::lock_guard lock(g_registry_mutex);
    g_engine = this;
  }
  // Pause state follows the commands: the server's confirmations can trail a later resume.
  for (auto n : {SPD_BEGIN, SPD_END, SPD_CANCEL}) spd_set_notification_on(connection_, n);
}

void SpeechdEngine::connect(const SpeechdConnection& connection) {
  SPDConnectionAddress address{};
  std::string socket = connection.socket_path.value_or("");
  if (connection.socket_path) {
    address.method = SPD_METHOD_UNIX_SOCKET;
    // The address points into socket, which therefore has to live until spd_open2 returns.
    address.unix_socket_name = socket.data();
  }
  char* error = nullptr;
  connection_ = spd_open2("corvana-dadir", "speech", nullptr, SPD_MODE_THREADED,
                          connection.socket_path ? &address : nullptr, connection.autospawn ? 1 : 0, &error);
  if (!connection_) {
    std::string reason = error ? error : "no answer";
    std::free(error);
    throw SpeechError("speech-dispatcher is not reachable: " + reason);
  }
  std::free(error);
  char** modules = spd_list_modules(connection_);
  bool has_module = modules && modules[0];
  if (modules) free_spd_modules(modules);
  if (!has_module) {
    // Closed by hand, because after the throw no destructor will do it.
    spd_close(connection_);
    throw SpeechError("speech-dispatcher has no output module");
  }
}

SpeechdEngine::~SpeechdEngine() {
  spd_cancel(connection_);
  {
    // Taking the lock waits out a callback in progress, and later ones find null. It is released
    // before spd_close, so a callback waiting for it cannot hold up the closing.
    std::lock_guard lock(g_registry_mutex);
    g_engine = nullptr;
  }
  spd_close(connection_);
  // Given back last, so a new engine cannot start while this connection is still open.
  g_in_use = false;
}

void SpeechdEngine::callback(size_t message, size_t, SPDNotificationType type) {
  // Held through the whole report, which keeps the engine alive meanwhile; an observer must not
  // destroy the engine from within a report.
  std::lock_guard lock(g_registry_mutex);
  if (g_engine) g_engine->on_event(static_cast<int>(message), type);
}

void SpeechdEngine::on_event(int message, SPDNotificationType type) {
  std::uint64_t utterance = 0;
  bool heard = true;
  {
    std::lock_guard lock(mutex_);
    auto it = messages_.find(message);
    if (it == messages_.end()) {
      early_[message].push_back(type);
      return;
    }
    utterance = it->second.utterance_id;
    if (type == SPD_EVENT_BEGIN) it->second.begun = true;
    if (type == SPD_EVENT_CANCEL) heard = it->second.begun;
    if (type == SPD_EVENT_END || type == SPD_EVENT_CANCEL) messages_.erase(it);
    if (!speaking_locked()) paused_ = false;
  }
  // Reported after mutex_ is released, so the observer may ask speaking() or paused() without
  // deadlock.
  if (heard) report(utterance, type);
}

void SpeechdEngine::report(std::uint64_t utterance, SPDNotificationType type) {
  if (type == SPD_EVENT_BEGIN) observer_.started(utterance);
  if (type == SPD_EVENT_END) observer_.finished(utterance, false, std::nullopt);
  if (type == SPD_EVENT_CANCEL) observer_.finished(utterance, true, std::nullopt);
}

std::vector<Voice> SpeechdEngine::voices() {
  SPDVoice** list = spd_list_synthesis_voices(connection_);
  if (!list) throw SpeechError("Speech failed: speech-dispatcher did not list its voices");
  std::vector<Voice> out;
  for (SPDVoice** v = list; *v; ++v) {
    std::string name = (*v)->name ? (*v)->name : "";
    // The name doubles as the id, because speak passes the id to spd_set_synthesis_voice, which
    // selects by name.
    out.push_back({name, name, normalize_language_tag((*v)->language ? (*v)->language : "")});
  }
  free_spd_voices(list);
  return out;
}

void SpeechdEngine::cancel_all() {
  // Read before cancelling: the server's cancel notification may arrive before spd_cancel
  // returns, and forgets the pause once nothing is left speaking.
  bool was_paused;
  {
    std::lock_guard lock(mutex_);
    // Entries stay until the server confirms, but speaking() ignores them from now on.
    for (auto& [id, message] : messages_) message.cancelled = true;
    was_paused = paused_;
    paused_ = false;
  }
  spd_cancel(connection_);
  if (was_paused) spd_resume(connection_);  // a paused client would hold back what comes next
}

void SpeechdEngine::speak(Utterance u, QueueMode mode) {
  if (mode == QueueMode::flush) cancel_all();
  if (u.voice_id) {
    spd_set_synthesis_voice(connection_, u.voice_id->c_str());
    custom_voice_ = true;
  } else if (custom_voice_) {
    spd_set_voice_type(connection_, SPD_MALE1);  // back to the server's default voice
    custom_voice_ = false;
  }
  spd_set_voice_rate(connection_, to_speechd_scale(u.rate, 0.1, 4.0));
  spd_set_voice_pitch(connection_, to_speechd_scale(u.pitch, 0.5, 2.0));
  // Volume maps linearly: 0 gives -100, 0.5 gives 0 and 1 gives 100.
  spd_set_volume(connection_, std::clamp(static_cast<int>(std::lround(u.volume * 200.0 - 100.0)), -100, 100));
  int message = spd_say(connection_, SPD_TEXT, u.text.c_str());
  if (message < 0) throw SpeechError("Speech failed: speech-dispatcher did not accept the text");
  std::vector<SPDNotificationType> overtaken;
  {
    // Filing the id and collecting early notifications under one lock leaves no gap in which one
    // could be parked unseen.
    std::lock_guard lock(mutex_);
    messages_[message] = {u.id, false};
    if (auto it = early_.find(message); it != early_.end()) {
      overtaken = std::move(it->second);
      early_.erase(it);
    }
  }
  // Replayed in arrival order and without the lock, which on_event takes itself.
  for (auto type : overtaken) on_event(message, type);
}

void SpeechdEngine::stop() { cancel_all(); }

void SpeechdEngine::pause() {
  {
    std::lock_guard lock(mutex_);
    // With nothing to speak a pause is ignored; otherwise the client would stay paused and hold
    // back the next utterance.
    if (!speaking_locked()) return;
    paused_ = true;
  }
  spd_pause(connection_);
}

void SpeechdEngine::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  spd_resume(connection_);
}

// The caller holds mutex_. Cancelled messages do not count, so speaking turns false right after
// stop.
bool SpeechdEngine::speaking_locked() const {
  return std::any_of(messages_.begin(), messages_.end(), [](const auto& m) { return !m.second.cancelled; });
}

bool SpeechdEngine::speaking() const {
  std::lock_guard lock(mutex_);
  return speaking_locked();
}

bool SpeechdEngine::paused() const {
  std::lock_guard lock(mutex_);
  return paused_ && speaking_locked();
}

}  // namespace

std::unique_ptr<SpeechEngine> make_speechd_engine(SpeechObserver& observer, SpeechdConnection connection) {
  return std::make_unique<SpeechdEngine>(observer, connection);
}

}  // namespace corvana_arena_client_lib
