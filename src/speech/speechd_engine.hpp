#pragma once

// Speech Dispatcher, the desktop's speech server: the player's own voices, output module and
// sound setup. One such engine per process at a time (libspeechd's callbacks carry no context).

#include "speech/speech_engine.hpp"

#include <memory>
#include <optional>
#include <string>

namespace corvana_arena_client_lib {

struct SpeechdConnection {
  // Unix socket of the server; none: the session's default address.
  std::optional<std::string> socket_path;
  // Start the server when it is not running, as desktop clients do.
  bool autospawn = true;
};

// Throws SpeechError when the server cannot be reached or has no output module.
std::unique_ptr<SpeechEngine> make_speechd_engine(SpeechObserver& observer, SpeechdConnection connection = {});

}  // namespace corvana_arena_client_lib
