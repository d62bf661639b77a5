#include "speech/espeak_runtime.hpp"

#include "speech/language_tag.hpp"

#include <espeak-ng/speak_lib.h>

namespace corvana_arena_client_lib {

namespace {
constexpr int kBufferMilliseconds = 100;

EspeakRuntime start() {
  EspeakRuntime r;
  // DONT_EXIT: without it a missing data directory ends the whole process.
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kBufferMilliseconds, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return r;
  r.sample_rate = rate;
  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
    // `languages` is a list of (priority byte, name) pairs; the first is the voice's own.
    const char* languages = (*v)->languages;
    std::string language = languages && languages[0] ? normalize_language_tag(languages + 1) : "";
    r.voices.push_back({(*v)->identifier ? (*v)->identifier : "", (*v)->name ? (*v)->name : "", language});
  }
  return r;
}
}  // namespace

const EspeakRuntime& espeak_runtime() {
  static const EspeakRuntime runtime = start();
  return runtime;
}

}  // namespace corvana_arena_client_lib
