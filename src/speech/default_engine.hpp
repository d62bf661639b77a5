#pragma once

#include "speech/speech_engine.hpp"

namespace corvana_arena_client_lib {

// On Linux Speech Dispatcher when it answers (the desktop's own speech setup), else eSpeak NG
// playing on the default sound device; throws with both reasons when neither can start. On
// Windows SAPI (sapi_engine.hpp); throws with the reason when it has no voice.
std::unique_ptr<SpeechEngine> make_default_speech_engine(SpeechObserver& observer);

}  // namespace corvana_arena_client_lib
