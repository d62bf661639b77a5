#pragma once

// eSpeak NG in-process. Synthesis runs on a thread of the engine; the samples go to an AudioSink,
// which is the sound device for playback or memory for synthesis without one. eSpeak NG keeps
// global state, so a process holds one such engine at a time.

#include "speech/audio_sink.hpp"
#include "speech/speech_engine.hpp"

#include <memory>

namespace corvana_arena_client_lib {

// Throws SpeechError when eSpeak NG cannot start or another eSpeak NG engine is alive.
std::unique_ptr<SpeechEngine> make_espeak_engine(SpeechObserver& observer, std::shared_ptr<AudioSink> sink);

}  // namespace corvana_arena_client_lib
