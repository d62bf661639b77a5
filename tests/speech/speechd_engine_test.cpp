// The Speech Dispatcher engine over the real client library, against a protocol stand-in for the
// daemon (which needs a sound device to start).

#include "command_client.hpp"
#include "fake_speech_server.hpp"

#include "speech/speech_service.hpp"
#include "speech/speechd_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace speech_test {
namespace {

using namespace corvana_arena_client_lib;

// The settings not named here keep the defaults of Utterance; the test that speaks "Next." relies
// on them coming out as rate 0, pitch 0 and volume 100.
Utterance utterance(std::uint64_t id, std::string text) {
  Utterance u;
  u.id = id;
  u.text = std::move(text);
  return u;
}

// Compares whole command lines and looks through the server's history so far, without waiting. A
// command that may still be on its way needs eventually() around the check.
bool sent(const FakeSpeechServer& server, const std::string& command) {
  auto commands = server.commands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Commands received after the last one equal to `after`.
std::vector<std::string> commands_after(const FakeSpeechServer& server, const std::string& after) {
  auto commands = server.commands();
  // Searching backwards finds the last match, and base() of a reverse iterator points just past
  // it: for A, B, A, C and `after` A the result is C alone. Without a match base() is begin(), so
  // every command is returned and an exact comparison fails with the full history shown.
  auto it = std::find(commands.rbegin(), commands.rend(), after);
  return {it.base(), commands.end()};
}

class SpeechdEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { engine = make_speechd_engine(observer, {server.socket_path(), false}); }

  // Members are destroyed in reverse order, so the engine goes first, while the server and the
  // observer it was built with still exist.
  FakeSpeechServer server;
  RecordingObserver observer;
  std::unique_ptr<SpeechEngine> engine;
};

TEST_F(SpeechdEngineTest, ListsTheServersVoices) {
  EXPECT_EQ(engine->name(), "speech-dispatcher");
  auto voices = engine->voices();
  ASSERT_EQ(voices.size(), 3u);
  EXPECT_EQ(voices[0].id, "Alice");
  EXPECT_EQ(voices[0].name, "Alice");
  EXPECT_EQ(voices[0].language, "en-US");
  EXPECT_EQ(voices[1].language, "de-DE");
}

TEST_F(SpeechdEngineTest, SpeaksWithTheRequestedSettings) {
  Utterance u = utterance(5, "Round two.\nGood luck.");
  u.voice_id = "Chloe";
  u.rate = 2.0;
  u.pitch = 0.5;
  u.volume = 0.75;
  engine->speak(u, QueueMode::add);
  EXPECT_TRUE(engine->speaking());

  auto request = commands_after(server, "SET SELF SYNTHESIS_VOICE Chloe");
  // The client protocol's scales run from -100 to 100, so pitch 0.5 is expected at the very bottom
  // and volume 0.75 at 50. The exact list also fixes the order: voice first, then the settings,
  // then the text with its line break intact.
  EXPECT_EQ(request, (std::vector<std::string>{"SET SELF RATE 33", "SET SELF PITCH -100", "SET SELF VOLUME 50",
                                               "SET SELF PRIORITY TEXT", "speak", "SPEAK Round two.\nGood luck."}));
  // Starts are reported asynchronously, so the test polls. Comparing the whole list shows that id
  // 5 came back, and came once.
  ASSERT_TRUE(eventually([&] { return observer.starts() == std::vector<std::uint64_t>{5}; }));
  server.finish_current();
  auto finish = observer.wait_finish(5);
  EXPECT_FALSE(finish.interrupted);
  EXPECT_EQ(finish.error, std::nullopt);
  // Polled because speaking() may turn false a moment after the finish was reported.
  EXPECT_TRUE(eventually([&] { return !engine->speaking(); }));

  // Without a voice the server's default comes back; the normal settings are 0 on its scale.
  engine->speak(utterance(6, "Next."), QueueMode::add);
  // The settings are sent again for this utterance, so those of utterance 5 must not carry over.
  EXPECT_EQ(commands_after(server, "SET SELF VOICE_TYPE MALE1"),
            (std::vector<std::string>{"SET SELF RATE 0", "SET SELF PITCH 0", "SET SELF VOLUME 100",
                                      "SET SELF PRIORITY TEXT", "speak", "SPEAK Next."}));
}

TEST_F(SpeechdEngineTest, AddQueuesAndFlushCancelsWhatCameBefore) {
  engine->speak(utterance(1, "One."), QueueMode::add);
  engine->speak(utterance(2, "Two."), QueueMode::add);
  // The flush has to meet one utterance being spoken and one still queued. Without this wait
  // "One." might not have started yet, and its interrupted finish could not be relied on.
  ASSERT_TRUE(eventually([&] { return observer.starts().size() == 1; }));
  engine->speak(utterance(3, "Three."), QueueMode::flush);

  EXPECT_TRUE(observer.wait_finish(1).interrupted);
  // The second start must be that of "Three."; only then does finish_current() end the right
  // message.
  ASSERT_TRUE(eventually([&] { return observer.starts().size() == 2; }));
  server.finish_current();
  EXPECT_FALSE(observer.wait_finish(3).interrupted);
  // "Two." was dropped unheard: no start, no finish.
  EXPECT_EQ(observer.starts(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(observer.finishes().size(), 2u);
  // The new text has to follow the cancel, which would otherwise drop it along with the old ones.
  EXPECT_EQ(commands_after(server, "CANCEL SELF").back(), "SPEAK Three.");
}

TEST_F(SpeechdEngineTest, PauseResumeAndStop) {
  engine->pause();
  EXPECT_FALSE(sent(server, "PAUSE SELF"));  // nothing to pause

  engine->speak(utterance(1, "A long announcement."), QueueMode::add);
  // Makes sure that pause meets an utterance in progress, unlike the call at the top of the test.
  ASSERT_TRUE(eventually([&] { return !observer.starts().empty(); }));
  engine->pause();
  EXPECT_TRUE(engine->paused());
  EXPECT_TRUE(sent(server, "PAUSE SELF"));
  engine->resume();
  EXPECT_FALSE(engine->paused());
  EXPECT_TRUE(sent(server, "RESUME SELF"));

  engine->pause();
  engine->stop();
  // Answered at once, before the server's confirmation arrives.
  EXPECT_FALSE(engine->speaking());
  EXPECT_FALSE(engine->paused());
  EXPECT_TRUE(observer.wait_finish(1).interrupted);
  // A paused client would hold back the next message. The server reads on its own thread, so
  // wait for the two commands to arrive.
  EXPECT_TRUE(eventually([&] { return commands_after(server, "CANCEL SELF") == std::vector<std::string>{"RESUME SELF"}; }))
      << "commands after CANCEL SELF did not become [RESUME SELF]";
}

TEST(SpeechdEngine, ServesTheCommands) {
  FakeSpeechServer server;
  RecordingEvents events;
  CommandTable table;
  // The factory gets its observer from the service, so what the server reports passes through the
  // engine and the service before it reaches `events`.
  register_speech_commands(table, events, {[&](SpeechObserver& observer) {
                             return make_speechd_engine(observer, {server.socket_path(), false});
                           }});
  EXPECT_EQ(call(table, "plugin:tts|is_initialized").value,
            boost::json::parse(R"({"initialized": true, "engine": "speech-dispatcher"})"));
  // The language "en" matches both en-US and en-GB, and leaves out the German voice.
  EXPECT_EQ(call(table, "plugin:tts|get_voices", {{"language", "en"}}).value, boost::json::parse(R"([
    {"id": "Alice", "name": "Alice", "language": "en-US"},
    {"id": "Chloe", "name": "Chloe", "language": "en-GB"}])"));
  auto spoken = call(table, "plugin:tts|speak", {{"text", "Ready?"}, {"voiceId", "Bruno"}});
  ASSERT_TRUE(spoken.ok) << spoken.error;
  ASSERT_TRUE(wait_for_event(events, "tts://speech:start", 1));
  server.finish_current();
  ASSERT_TRUE(wait_for_event(events, "tts://speech:finish", 1));
  EXPECT_TRUE(sent(server, "SPEAK Ready?"));
  // An unknown voice is refused with an error that names the argument by its key in the call,
  // voiceId, and quotes the value given.
  EXPECT_EQ(call(table, "plugin:tts|speak", {{"text", "Hi"}, {"voiceId", "Zed"}}).error,
            "invalid args `voiceId` for command `plugin:tts|speak`: unknown voice `Zed`");
}

TEST(SpeechdEngine, ServerWithoutOutputModuleIsRefused) {
  FakeSpeechServer server(false);
  RecordingObserver observer;
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared as well.
  try {
    make_speechd_engine(observer, {server.socket_path(), false});
    FAIL() << "accepted a server that cannot speak";
  } catch (const SpeechError& e) {
    EXPECT_STREQ(e.what(), "speech-dispatcher has no output module");
  }
  // The counterpart: the same call succeeds with a server built without the `false`. That
  // temporary server lives until the end of the full expression, and the returned engine, created
  // after it, is destroyed before it.
  EXPECT_NO_THROW(make_speechd_engine(observer, {FakeSpeechServer().socket_path(), false}));
}

TEST(SpeechdEngine, UnreachableServerIsAClearError) {
  RecordingObserver observer;
  try {
    make_speechd_engine(observer, {"/nonexistent/speechd.sock", false});
    FAIL() << "connected to a socket that does not exist";
  } catch (const SpeechError& e) {
    // Only the prefix is fixed; the reason after it may differ between systems.
    EXPECT_TRUE(std::string(e.what()).starts_with("speech-dispatcher is not reachable: ")) << e.what();
  }
}

}  // namespace
}  // namespace speech_test
