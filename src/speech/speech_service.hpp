#pragma once

// Text to speech for the web UI: the `plugin:tts|…` commands and their `tts://speech:*` events.
//
//   get_voices   {language?}                                    → [{id, name, language}]
//   speak        {text, voiceId?, rate?, pitch?, volume?, queueMode?} → {success: true}
//   stop, pause, resume                                          → {success: true}
//   is_speaking → {speaking}, is_paused → {paused}, is_initialized → {initialized, engine}
//
// Events: "tts://speech:start" {id} and "tts://speech:finish" {id, interrupted, error}.
// The engine starts on the first command; when none can be had, every command answers
// "Speech engine unavailable: {reason}".

#include "core/command_table.hpp"
#include "speech/speech_engine.hpp"

namespace corvana_arena_client_lib {

struct SpeechServiceOptions {
  // Makes the engine on first use. Empty: speech-dispatcher when it answers, else eSpeak NG
  // playing on the default sound device.
  SpeechEngineFactory engine_factory;
};

// The commands keep the service alive; it ends with the table. `events` must outlive the table.
void register_speech_commands(CommandTable& table, EventSink& events, SpeechServiceOptions options = {});

}  // namespace corvana_arena_client_lib
