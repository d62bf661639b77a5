// Malformed arguments are refused before any engine is touched.

#include "command_client.hpp"

#include "speech/speech_args.hpp"
#include "speech/speech_service.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace speech_test {
namespace {

using namespace corvana_arena_client_lib;

// The text has to be a JSON object. Malformed JSON throws here, so a slip in a test's own
// arguments cannot pass for a refusal by the command.
boost::json::object args(std::string_view json) { return boost::json::parse(json).as_object(); }

TEST(SpeechArgs, InvalidArgumentsAreRefusedWithTheirReason) {
  // The command is written without its "plugin:tts|" prefix, which the loop adds; the error is the
  // complete text, compared word for word.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Each row carries a single fault, so the message can come from nothing else. A null text reads
  // as a missing one, and text made only of white space is refused like empty text. The numeric
  // rows lie just outside the accepted ranges or have the wrong type.
  const Case cases[] = {
      {"speak", "{}", "invalid args `text` for command `plugin:tts|speak`: command requires the argument `text`"},
      {"speak", R"({"text": null})",
       "invalid args `text` for command `plugin:tts|speak`: command requires the argument `text`"},
      {"speak", R"({"text": ""})", "invalid args `text` for command `plugin:tts|speak`: there is no text to speak"},
      {"speak", R"({"text": " \n\t "})",
       "invalid args `text` for command `plugin:tts|speak`: there is no text to speak"},
      {"speak", R"({"text": 5})",
       "invalid args `text` for command `plugin:tts|speak`: invalid type: an integer, expected a string for field "
       "`text`"},
      {"speak", R"({"text": "hi", "rate": 5})",
       "invalid args `rate` for command `plugin:tts|speak`: must be between 0.1 and 4, got 5"},
      {"speak", R"({"text": "hi", "rate": 0.05})",
       "invalid args `rate` for command `plugin:tts|speak`: must be between 0.1 and 4, got 0.05"},
      {"speak", R"({"text": "hi", "rate": "fast"})",
       "invalid args `rate` for command `plugin:tts|speak`: invalid type: a string, expected a number"},
      {"speak", R"({"text": "hi", "pitch": 0.4})",
       "invalid args `pitch` for command `plugin:tts|speak`: must be between 0.5 and 2, got 0.4"},
      {"speak", R"({"text": "hi", "pitch": 2.5})",
       "invalid args `pitch` for command `plugin:tts|speak`: must be between 0.5 and 2, got 2.5"},
      {"speak", R"({"text": "hi", "volume": -0.1})",
       "invalid args `volume` for command `plugin:tts|speak`: must be between 0 and 1, got -0.1"},
      {"speak", R"({"text": "hi", "volume": 1.5})",
       "invalid args `volume` for command `plugin:tts|speak`: must be between 0 and 1, got 1.5"},
      {"speak", R"({"text": "hi", "volume": true})",
       "invalid args `volume` for command `plugin:tts|speak`: invalid type: a boolean, expected a number"},
      {"speak", R"({"text": "hi", "voiceId": 3})",
       "invalid args `voiceId` for command `plugin:tts|speak`: invalid type: an integer, expected a string for "
       "field `voiceId`"},
      {"speak", R"({"text": "hi", "queueMode": "replace"})",
       "invalid args `queueMode` for command `plugin:tts|speak`: unknown variant `replace`, expected `flush` or "
       "`add`"},
      {"get_voices", R"({"language": ["en"]})",
       "invalid args `language` for command `plugin:tts|get_voices`: invalid type: a sequence, expected a string "
       "for field `language`"},
  };

  std::atomic<int> engines{0};
  RecordingEvents events;
  CommandTable table;
  // The factory counts its calls and throws. If a row got as far as asking for an engine, its
  // error would speak of the engine and not of the argument, and the count below would no longer
  // be zero.
  register_speech_commands(table, events, {[&](SpeechObserver&) -> std::unique_ptr<SpeechEngine> {
                             ++engines;
                             throw SpeechError("not wanted here");
                           }});
  for (const auto& c : cases) {
    auto outcome = call(table, std::string("plugin:tts|") + c.command, args(c.args));
    EXPECT_FALSE(outcome.ok) << c.args;
    EXPECT_EQ(outcome.error, c.error);
  }
  // Checked after the whole table, since one call for any row is enough to break the rule.
  EXPECT_EQ(engines, 0);
}

TEST(SpeechArgs, DefaultsAndAcceptedForms) {
  // A member the decoder does not know is ignored and not refused, and everything but the text has
  // a default.
  auto plain = decode_speak_request(args(R"({"text": "Ready", "unknown": 1})"));
  EXPECT_EQ(plain.text, "Ready");
  EXPECT_EQ(plain.voice_id, std::nullopt);
  EXPECT_EQ(plain.rate, 1.0);
  EXPECT_EQ(plain.pitch, 1.0);
  EXPECT_EQ(plain.volume, 1.0);
  EXPECT_EQ(plain.queue_mode, QueueMode::flush);

  // Rate 4, pitch 0.5 and volume 0 each sit exactly on a limit, the counterpart of the refused
  // rows above: 4 passes where 5 fails, and 0.5 passes where 0.4 fails.
  auto full = decode_speak_request(
      args(R"({"text": "Go", "voiceId": "gmw/en-US", "rate": 4, "pitch": 0.5, "volume": 0, "queueMode": "add"})"));
  EXPECT_EQ(full.voice_id, "gmw/en-US");
  EXPECT_EQ(full.rate, 4.0);  // integers are numbers too, and the bounds are included
  EXPECT_EQ(full.pitch, 0.5);
  EXPECT_EQ(full.volume, 0.0);
  EXPECT_EQ(full.queue_mode, QueueMode::add);

  // For optional arguments null means the same as leaving them out, unlike for the text, where it
  // is an error.
  auto nulls = decode_speak_request(args(R"({"text": "Go", "voiceId": null, "rate": null, "queueMode": null})"));
  EXPECT_EQ(nulls.voice_id, std::nullopt);
  EXPECT_EQ(nulls.rate, 1.0);
  EXPECT_EQ(nulls.queue_mode, QueueMode::flush);

  // An empty voice id counts as no choice, so it ends up as the default voice and not as a search
  // for a voice without a name.
  EXPECT_EQ(decode_speak_request(args(R"({"text": "Go", "voiceId": ""})")).voice_id, std::nullopt);
  // Without a language the request carries no filter, which the service has to keep apart from a
  // given one.
  EXPECT_EQ(decode_voices_request(args("{}")).language, std::nullopt);
  EXPECT_EQ(decode_voices_request(args(R"({"language": "de"})")).language, "de");
}

}  // namespace
}  // namespace speech_test
