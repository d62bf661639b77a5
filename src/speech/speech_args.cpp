/*
 * Turns the JSON arguments of the speech commands into typed requests or throws ArgumentError.
 * Numbers go through one range check that accepts integers and fractions alike, and strings
 * through the json_args helpers. Optional members fall back to defaults, while the text to speak
 * is required and must hold more than whitespace.
 */
#include "speech/speech_args.hpp"

#include "core/json_args.hpp"

#include <cmath>
#include <sstream>

namespace corvana_arena_client_lib {

namespace {

// Default stream formatting drops trailing zeros, so 4.0 reads "4" in the error text.
std::string format_number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

const char* kind_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "a sequence";
    case boost::json::kind::object: return "a map";
  }
  return "a value";
}

// A top-level number argument within [low, high]; missing or null keeps the default.
double number_in_range(const boost::json::object& args, std::string_view name, double fallback, double low,
                       double high) {
  auto it = args.find(name);
  if (it == args.end() || it->value().is_null()) return fallback;
  const auto& v = it->value();
  if (!v.is_number()) {
    throw ArgumentError(std::string(name), std::string("invalid type: ") + kind_name(v) + ", expected a number");
  }
  // Integers convert too, so a rate of 2 and one of 2.0 give the same value.
  double value = v.to_number<double>();
  // NaN compares false with both bounds, so it needs the finite check. The bounds are inclusive:
  // rate 4 passes, and 5 throws "must be between 0.1 and 4, got 5".
  if (!std::isfinite(value) || value < low || value > high) {
    throw ArgumentError(std::string(name), "must be between " + format_number(low) + " and " + format_number(high) +
                                               ", got " + format_number(value));
  }
  return value;
}

}  // namespace

VoicesRequest decode_voices_request(const boost::json::object& args) {
  return {json_args::optional_string_member(args, "language", "language")};
}

SpeakRequest decode_speak_request(const boost::json::object& args) {
  SpeakRequest request;
  auto text = args.find("text");
  // Tested ahead of string_member so that a missing and a null text get the same message.
  if (text == args.end() || text->value().is_null()) {
    throw ArgumentError("text", "command requires the argument `text`");
  }
  request.text = json_args::string_member(args, "text", "text");
  if (request.text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    throw ArgumentError("text", "there is no text to speak");
  }
  request.voice_id = json_args::optional_string_member(args, "voiceId", "voiceId");
  if (request.voice_id && request.voice_id->empty()) request.voice_id.reset();
  request.rate = number_in_range(args, "rate", 1.0, 0.1, 4.0);
  request.pitch = number_in_range(args, "pitch", 1.0, 0.5, 2.0);
  request.volume = number_in_range(args, "volume", 1.0, 0.0, 1.0);
  // Without a queueMode the request keeps its initial flush; the names are matched exactly, so
  // "Add" is rejected.
  if (auto mode = json_args::optional_string_member(args, "queueMode", "queueMode")) {
    if (*mode == "flush") {
      request.queue_mode = QueueMode::flush;
    } else if (*mode == "add") {
      request.queue_mode = QueueMode::add;
    } else {
      throw ArgumentError("queueMode", "unknown variant `" + *mode + "`, expected `flush` or `add`");
    }
  }
  return request;
}

}  // namespace corvana_arena_client_lib
