#pragma once

// eSpeak NG's process-wide start. It happens once and is never undone: espeak_ng_Terminate
// followed by a new espeak_Initialize leaves the library's internal thread waiting forever (1.51).

#include "speech/speech_engine.hpp"

#include <vector>

namespace corvana_arena_client_lib {

struct EspeakRuntime {
  int sample_rate = 0;  // 0: the library could not start (its voice data is missing)
  std::vector<Voice> voices;

  bool ready() const { return sample_rate > 0; }
};

// Starts eSpeak NG in synchronous mode on first call; samples arrive in the synthesis callback in
// chunks of at most 100 ms, which bounds how late stop and pause take effect.
const EspeakRuntime& espeak_runtime();

}  // namespace corvana_arena_client_lib
