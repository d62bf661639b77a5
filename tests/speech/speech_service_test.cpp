// The plugin:tts commands end to end, on eSpeak NG speaking into memory.

#include "command_client.hpp"
#include "test_sinks.hpp"

#include "speech/espeak_engine.hpp"
#include "speech/speech_service.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace speech_test {
namespace {

using namespace corvana_arena_client_lib;

// The commands tried when no engine can be made; a new command has to be added here to be covered
// by that test.
const std::vector<std::string> kCommands = {
    "plugin:tts|get_voices", "plugin:tts|speak",       "plugin:tts|stop",      "plugin:tts|pause",
    "plugin:tts|resume",     "plugin:tts|is_speaking", "plugin:tts|is_paused", "plugin:tts|is_initialized",
};

// Still takes a while to speak at the faster pace of the fixture's sink, so commands sent after it
// find it in progress.
const char* kLong =
    "Welcome to the room. The first map is loading, and the countdown starts as soon as every player has "
    "the chart. Scores are sent automatically when the song ends, so there is nothing else to do but play.";

boost::json::object speak_args(std::string text) { return {{"text", std::move(text)}}; }

// Runs the commands through a real table, as a caller would, with the sink and the events kept at
// hand for the checks.
class SpeechServiceTest : public ::testing::Test {
 protected:
  // Registering only stores the factory. It runs later, on first use, and reads the sink through
  // the fixture, which therefore has to outlive the table.
  void SetUp() override {
    register_speech_commands(table, events, {[this](SpeechObserver& observer) {
                               ++engines_made;
                               return make_espeak_engine(observer, sink);
                             }});
  }
  // Gives 0 when nothing has finished; real ids cannot be confused with it, as the first utterance
  // has id 1.
  std::uint64_t last_finish_id() {
    auto finishes = events.named("tts://speech:finish");
    return finishes.empty() ? 0 : finishes.back().payload.at("id").to_number<std::uint64_t>();
  }

  // Eight times faster than a real device: ten seconds of speech take 1.25 seconds, which leaves
  // time to act in the middle without a slow test.
  std::shared_ptr<PacedSink> sink = std::make_shared<PacedSink>(8.0);
  std::atomic<int> engines_made{0};
  RecordingEvents events;
  CommandTable table;  // after the sink and events: it goes first
};

TEST_F(SpeechServiceTest, EngineStartsOnFirstUseOnly) {
  EXPECT_EQ(engines_made, 0);
  // Asking whether the engine is initialized is itself a use, so it starts the engine and then
  // names it; the next command must find the same one.
  auto outcome = call(table, "plugin:tts|is_initialized");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, boost::json::parse(R"({"initialized": true, "engine": "espeak-ng"})"));
  call(table, "plugin:tts|get_voices");
  EXPECT_EQ(engines_made, 1);
}

TEST_F(SpeechServiceTest, VoicesCanBeFilteredByLanguage) {
  auto all = call(table, "plugin:tts|get_voices");
  ASSERT_TRUE(all.ok) << all.error;
  auto english = call(table, "plugin:tts|get_voices", {{"language", "en"}});
  auto american = call(table, "plugin:tts|get_voices", {{"language", "en-US"}});
  auto none = call(table, "plugin:tts|get_voices", {{"language", "zz"}});

  // Checked first, because the lines below read the values as arrays, which a failed outcome does
  // not promise.
  ASSERT_TRUE(english.ok && american.ok && none.ok);
  // Strictly fewer at each step shows that the filter removes voices both times: all, then any
  // English, then American only.
  EXPECT_GT(all.value.as_array().size(), english.value.as_array().size());
  EXPECT_GT(english.value.as_array().size(), american.value.as_array().size());
  EXPECT_TRUE(none.value.as_array().empty());
  bool has_us = false;
  for (const auto& v : english.value.as_array()) {
    const auto& voice = v.as_object();
    // Exactly id, name and language; an extra member would change what callers receive.
    ASSERT_EQ(voice.size(), 3u);
    EXPECT_EQ(voice.at("language").as_string().subview().substr(0, 2), "en");
    EXPECT_FALSE(voice.at("name").as_string().empty());
    has_us = has_us || voice.at("id") == "gmw/en-US";
  }
  EXPECT_TRUE(has_us);
  for (const auto& v : american.value.as_array()) {
    // A prefix is compared because a longer tag such as "en-US-nyc" also satisfies the request for
    // "en-US".
    EXPECT_EQ(v.at("language").as_string().subview().substr(0, 5), "en-US");
  }
}

TEST_F(SpeechServiceTest, SpeakAnswersAtOnceAndReportsProgressAsEvents) {
  auto outcome = call(table, "plugin:tts|speak", {{"text", kLong}, {"voiceId", "gmw/en-US"}, {"rate", 1.5}});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, boost::json::parse(R"({"success": true})"));
  // The answer came while the utterance, several seconds long even when paced eight times faster, goes on.
  EXPECT_EQ(call(table, "plugin:tts|is_speaking").value, boost::json::parse(R"({"speaking": true})"));

  ASSERT_TRUE(wait_for_event(events, "tts://speech:finish", 1, 20s));
  EXPECT_EQ(events.named("tts://speech:start").size(), 1u);
  EXPECT_EQ(events.named("tts://speech:finish").back().payload,
            boost::json::parse(R"({"id": 1, "interrupted": false, "error": null})"));
  // More than 66150 samples, three seconds of sound, so the utterance was really spoken and not
  // just reported as finished.
  EXPECT_GT(sink->sample_count(), 22050u * 3);
  EXPECT_EQ(call(table, "plugin:tts|is_speaking").value, boost::json::parse(R"({"speaking": false})"));
}

TEST_F(SpeechServiceTest, StopPauseAndResume) {
  ASSERT_TRUE(call(table, "plugin:tts|speak", speak_args(kLong)).ok);
  // The pause must meet running speech, since an idle engine does not keep one.
  ASSERT_TRUE(eventually([&] { return sink->sample_count() > 0; }));

  EXPECT_EQ(call(table, "plugin:tts|pause").value, boost::json::parse(R"({"success": true})"));
  EXPECT_EQ(call(table, "plugin:tts|is_paused").value, boost::json::parse(R"({"paused": true})"));
  EXPECT_EQ(call(table, "plugin:tts|resume").value, boost::json::parse(R"({"success": true})"));
  EXPECT_EQ(call(table, "plugin:tts|is_paused").value, boost::json::parse(R"({"paused": false})"));

  EXPECT_EQ(call(table, "plugin:tts|stop").value, boost::json::parse(R"({"success": true})"));
  EXPECT_EQ(call(table, "plugin:tts|is_speaking").value, boost::json::parse(R"({"speaking": false})"));
  // is_speaking is false as soon as stop has answered, but the finish event may follow a little
  // later and is waited for.
  ASSERT_TRUE(wait_for_event(events, "tts://speech:finish", 1));
  EXPECT_EQ(events.named("tts://speech:finish").back().payload.at("interrupted"), true);
}

TEST_F(SpeechServiceTest, QueueModesFollowEachOther) {
  ASSERT_TRUE(call(table, "plugin:tts|speak", speak_args(kLong)).ok);
  ASSERT_TRUE(call(table, "plugin:tts|speak", {{"text", "Second."}, {"queueMode", "add"}}).ok);
  ASSERT_TRUE(eventually([&] { return sink->sample_count() > 0; }));
  // The flush interrupts the first utterance and also removes the second, which is still queued
  // behind it.
  ASSERT_TRUE(call(table, "plugin:tts|speak", {{"text", "Third."}, {"queueMode", "flush"}}).ok);

  ASSERT_TRUE(wait_for_event(events, "tts://speech:finish", 3));
  auto finishes = events.named("tts://speech:finish");
  // Ids are handed out when speak is called, so the dropped utterance used up 2 and the last one
  // is 3. It has no finish event because it never started.
  ASSERT_EQ(finishes.size(), 2u);  // the second was dropped before it started
  EXPECT_EQ(finishes[0].payload, boost::json::parse(R"({"id": 1, "interrupted": true, "error": null})"));
  EXPECT_EQ(finishes[1].payload, boost::json::parse(R"({"id": 3, "interrupted": false, "error": null})"));
  EXPECT_EQ(last_finish_id(), 3u);
}

TEST_F(SpeechServiceTest, UnknownVoiceIsAnArgumentError) {
  auto outcome = call(table, "plugin:tts|speak", {{"text", "Hello"}, {"voiceId", "nobody"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "invalid args `voiceId` for command `plugin:tts|speak`: unknown voice `nobody`");
  // The refusal comes before anything is queued, so the engine stays idle.
  EXPECT_EQ(call(table, "plugin:tts|is_speaking").value, boost::json::parse(R"({"speaking": false})"));
}

TEST_F(SpeechServiceTest, ClosingTheAppMidSentenceEndsCleanly) {
  ASSERT_TRUE(call(table, "plugin:tts|speak", speak_args(kLong)).ok);
  ASSERT_TRUE(eventually([&] { return sink->sample_count() > 0; }));
  table = CommandTable();  // drops the service, as the shell does when it quits
  // A timeout of zero: the event must already be there when the assignment returns, because no
  // service is left to send it later.
  ASSERT_TRUE(wait_for_event(events, "tts://speech:finish", 1, 0s));
  EXPECT_EQ(events.named("tts://speech:finish").back().payload.at("interrupted"), true);
}

TEST(SpeechServiceWithoutEngine, EveryCommandExplainsWhy) {
  int attempts = 0;
  RecordingEvents events;
  CommandTable table;
  // Fails in the way a machine without a synthesizer would, and counts how often it is asked.
  register_speech_commands(table, events, {[&](SpeechObserver&) -> std::unique_ptr<SpeechEngine> {
                             ++attempts;
                             throw SpeechError("no synthesizer is installed");
                           }});
  for (const auto& name : kCommands) {
    // The text lets speak pass its argument check, so that it too gets as far as the missing
    // engine.
    auto outcome = call(table, name, speak_args("Hello"));
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.error, "Speech engine unavailable: no synthesizer is installed") << name;
  }
  EXPECT_EQ(attempts, 1);  // remembered, not retried on every call
  EXPECT_TRUE(events.events().empty());
}

// A factory may return null instead of throwing; the service has to turn that into an error of its
// own and not use the pointer.
TEST(SpeechServiceWithoutEngine, FactoryGivingNothingIsAFailureToo) {
  RecordingEvents events;
  CommandTable table;
  register_speech_commands(table, events, {[](SpeechObserver&) { return std::unique_ptr<SpeechEngine>(); }});
  EXPECT_EQ(call(table, "plugin:tts|is_initialized").error, "Speech engine unavailable: no engine was created");
}

TEST(SpeechServiceOnThisMachine, DefaultEngineAnswersEveryCommand) {
  // Whatever this machine offers, from a full desktop to no sound card at all, each command answers
  // with its result or with a sentence saying what is missing.
  RecordingEvents events;
  CommandTable table;
  // No factories are passed, so the service falls back on its own choice of engine.
  register_speech_commands(table, events);
  auto init = call(table, "plugin:tts|is_initialized");
  // Having no engine is an accepted result, provided the reason begins with the unreachable
  // speech-dispatcher.
  if (!init.ok) {
    EXPECT_TRUE(init.error.starts_with("Speech engine unavailable: speech-dispatcher is not reachable")) << init.error;
    return;
  }
  // Volume 0 keeps a machine with loudspeakers quiet during the test.
  auto speak = call(table, "plugin:tts|speak", {{"text", "Test."}, {"volume", 0.0}});
  if (!speak.ok) {
    // A refused speak is accepted only from eSpeak NG, and only with a playback error.
    EXPECT_EQ(init.value.at("engine"), "espeak-ng");
    EXPECT_TRUE(speak.error.starts_with("Speech playback failed: ")) << speak.error;
  }
  // Has to succeed whether or not the speak was accepted, and leaves nothing speaking either way.
  EXPECT_TRUE(call(table, "plugin:tts|stop").ok);
  EXPECT_EQ(call(table, "plugin:tts|is_speaking").value, boost::json::parse(R"({"speaking": false})"));
}

}  // namespace
}  // namespace speech_test
