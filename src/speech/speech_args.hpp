#pragma once

// Decoding of the speech commands' arguments. Each decoder throws ArgumentError naming the
// offending argument, so the command table rejects the call before anything is queued.

#include "core/command_table.hpp"
#include "speech/speech_engine.hpp"

#include <optional>
#include <string>

namespace corvana_arena_client_lib {

struct VoicesRequest {
  std::optional<std::string> language;
};

struct SpeakRequest {
  std::string text;
  std::optional<std::string> voice_id;  // none (or an empty id in the call): the default voice
  double rate = 1.0;
  double pitch = 1.0;
  double volume = 1.0;
  QueueMode queue_mode = QueueMode::flush;
};

VoicesRequest decode_voices_request(const boost::json::object& args);
SpeakRequest decode_speak_request(const boost::json::object& args);

}  // namespace corvana_arena_client_lib
