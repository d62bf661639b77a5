#pragma once

#include "speech/speech_engine.hpp"

namespace corvana_arena_client_lib {

// Speech Dispatcher when it answers (the desktop's own speech setup), else eSpeak NG playing on
// the default sound device. Throws with both reasons when neither can start.
std::unique_ptr<SpeechEngine> make_default_speech_engine(SpeechObserver& observer);

}  // namespace corvana_arena_client_lib
