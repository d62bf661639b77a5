/*
 * Chooses an engine by trying to build it: a factory that throws counts as unavailable, and the
 * first error text is held until the second attempt fails too, then both are joined.
 */
#include "speech/default_engine.hpp"

#include "speech/espeak_engine.hpp"
#include "speech/pcaudio_sink.hpp"
#include "speech/speechd_engine.hpp"

namespace corvana_arena_client_lib {

std::unique_ptr<SpeechEngine> make_default_speech_engine(SpeechObserver& observer) {
  std::string speechd_reason;
  try {
    return make_speechd_engine(observer);
  } catch (const std::exception& e) {
    speechd_reason = e.what();
  }
  try {
    return make_espeak_engine(observer, std::make_shared<PcaudioSink>());
  } catch (const std::exception& e) {
    throw SpeechError(speechd_reason + "; " + e.what());
  }
}

}  // namespace corvana_arena_client_lib
