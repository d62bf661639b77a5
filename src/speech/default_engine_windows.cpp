#include "speech/default_engine.hpp"

#include "speech/sapi_engine.hpp"

namespace corvana_arena_client_lib {

// On Windows the system's own speech: SAPI with the voices installed in Windows' settings.
std::unique_ptr<SpeechEngine> make_default_speech_engine(SpeechObserver& observer) { return make_sapi_engine(observer); }

}  // namespace corvana_arena_client_lib
