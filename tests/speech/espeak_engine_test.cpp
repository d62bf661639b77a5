// eSpeak NG for real, with memory (optionally paced like a device) in place of a sound card.

#include "command_client.hpp"
#include "test_sinks.hpp"

#include "speech/espeak_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace speech_test {
namespace {

using namespace corvana_arena_client_lib;

const std::string kShort = "Hello, this is Corvana Dadir.";
// Long enough that the tests which stop, pause, flush, unplug or tear down the engine can act
// while it is still being spoken.
const std::string kLong =
    "The next round starts in one minute. Every player should check the chart, the modifiers and the score "
    "limit before the countdown ends. Results are collected automatically when the song is over, and the "
    "room moves on to the next map once every score has arrived.";

// Widening to int before abs matters for -32768, whose positive counterpart does not fit in 16
// bits. No samples at all give 0, the same as silence.
int peak(const std::vector<std::int16_t>& samples) {
  int p = 0;
  for (auto s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

// Fields not set here keep the defaults of Utterance, so a test states just what it changes.
Utterance utterance(std::uint64_t id, std::string text) {
  Utterance u;
  u.id = id;
  u.text = std::move(text);
  return u;
}

// Tests choose a sink, call make() and then drive the engine directly, or use synthesize() for a
// whole run with a fresh sink.
class EspeakEngineTest : public ::testing::Test {
 protected:
  void make(std::shared_ptr<AudioSink> sink) { engine = make_espeak_engine(observer, std::move(sink)); }

  // Speaks to memory and returns the samples once the utterance is finished.
  std::vector<std::int16_t> synthesize(Utterance u) {
    auto sink = std::make_shared<MemoryAudioSink>();
    // The old engine has to go before make() runs: the assignment there builds the new engine
    // first and destroys the old one afterwards, and a second engine in the process is refused.
    engine.reset();
    make(sink);
    // The observer keeps the finishes of earlier runs, so each run takes a new id (101, 102 and so
    // on) or the wait could return an old finish. The id is copied out because u is moved away on
    // the next line.
    auto id = u.id = ++last_id;
    engine->speak(std::move(u), QueueMode::add);
    auto finish = observer.wait_finish(id);
    EXPECT_FALSE(finish.interrupted);
    EXPECT_EQ(finish.error, std::nullopt);
    return sink->samples();
  }

  // Declared before the engine and so destroyed after it: ending an engine in the middle of an
  // utterance still reports a finish, which needs a live observer.
  RecordingObserver observer;
  std::unique_ptr<SpeechEngine> engine;
  std::uint64_t last_id = 100;
};

TEST_F(EspeakEngineTest, ListsItsInstalledVoicesWithLanguages) {
  make(std::make_shared<MemoryAudioSink>());
  EXPECT_EQ(engine->name(), "espeak-ng");
  auto voices = engine->voices();
  ASSERT_GT(voices.size(), 10u);
  for (const auto& v : voices) {
    EXPECT_FALSE(v.id.empty());
    EXPECT_FALSE(v.name.empty()) << v.id;
    EXPECT_FALSE(v.language.empty()) << v.id;
  }
  auto american = std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return v.id == "gmw/en-US"; });
  // An assert, not an expect, because the lines below dereference the iterator.
  ASSERT_NE(american, voices.end());
  EXPECT_EQ(american->language, "en-US");
  EXPECT_EQ(american->name, "English (America)");
}

TEST_F(EspeakEngineTest, SpeaksIntoMemory) {
  auto sink = std::make_shared<MemoryAudioSink>();
  make(sink);
  engine->speak(utterance(7, kShort), QueueMode::flush);
  EXPECT_TRUE(engine->speaking());
  auto finish = observer.wait_finish(7);
  EXPECT_FALSE(finish.interrupted);
  EXPECT_EQ(finish.error, std::nullopt);
  EXPECT_EQ(observer.starts(), std::vector<std::uint64_t>{7});
  // Polled, because the finish report and speaking() turning false need not happen at the same
  // instant.
  EXPECT_TRUE(eventually([&] { return !engine->speaking(); }));

  EXPECT_EQ(sink->sample_rate(), 22050);
  auto samples = sink->samples();
  // One sample per tick: at 22050 Hz the bounds below stand for 17640 and 132300 samples.
  double seconds = static_cast<double>(samples.size()) / sink->sample_rate();
  EXPECT_GT(seconds, 0.8);  // five words
  EXPECT_LT(seconds, 6.0);
  EXPECT_GT(peak(samples), 3000);  // speech, not silence
}

TEST_F(EspeakEngineTest, ParametersShapeTheAudio) {
  // Each variant starts from the same text and changes one field, so a difference in the samples
  // comes from that field. The id set here is replaced by synthesize().
  auto with = [](auto change) {
    Utterance u = utterance(1, kShort);
    change(u);
    return u;
  };
  auto normal = synthesize(with([](Utterance&) {}));
  auto fast = synthesize(with([](Utterance& u) { u.rate = 2.0; }));
  auto quiet = synthesize(with([](Utterance& u) { u.volume = 0.2; }));
  auto silent = synthesize(with([](Utterance& u) { u.volume = 0.0; }));
  auto german = synthesize(with([](Utterance& u) { u.voice_id = "gmw/de"; }));

  // Twice the rate should give about half the samples; the bound leaves room, so a normal run of
  // 100000 samples needs a fast one below 70000.
  EXPECT_LT(fast.size(), normal.size() * 0.7);
  EXPECT_LT(peak(quiet), peak(normal) * 0.5);
  EXPECT_GT(peak(quiet), 0);
  EXPECT_EQ(peak(silent), 0);
  EXPECT_NE(german, normal);
}

TEST_F(EspeakEngineTest, StopCutsTheUtteranceShortAndDropsTheQueue) {
  auto sink = std::make_shared<GatedSink>();
  make(sink);
  engine->speak(utterance(1, kLong), QueueMode::add);
  engine->speak(utterance(2, kShort), QueueMode::add);
  sink->allow(1);
  // Once one write has landed, utterance 1 is known to be under way, so the stop below hits it in
  // the middle and not in the queue.
  ASSERT_TRUE(sink->wait_written(1));
  EXPECT_TRUE(engine->speaking());

  engine->stop();
  // The gate has not been opened yet, so stop() has to take effect without waiting for a write
  // that may be held in the sink.
  EXPECT_FALSE(engine->speaking());
  sink->open();  // a write already on its way lands; none is started after the stop
  auto finish = observer.wait_finish(1);
  EXPECT_TRUE(finish.interrupted);
  EXPECT_EQ(finish.error, std::nullopt);
  // At most the write allowed above and one that was already waiting at the gate.
  EXPECT_LE(sink->written(), 2);
  EXPECT_EQ(observer.starts(), std::vector<std::uint64_t>{1});  // the queued one never started
}

TEST_F(EspeakEngineTest, PauseHoldsTheOutputUntilResumed) {
  auto sink = std::make_shared<GatedSink>();
  make(sink);
  // A pause on an idle engine must not be remembered, or the next utterance would begin on hold.
  engine->pause();  // nothing to pause yet
  EXPECT_FALSE(engine->paused());

  engine->speak(utterance(1, kLong), QueueMode::flush);
  sink->allow(1);
  ASSERT_TRUE(sink->wait_written(1));
  engine->pause();
  EXPECT_TRUE(engine->paused());
  EXPECT_TRUE(engine->speaking());
  // Whatever the sink lets through now, a paused engine writes at most the one write that had
  // passed the pause before it came.
  sink->open();
  // There is no event for something not happening, so the test gives a wrongly running engine time
  // to write more.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(sink->written(), 2);

  engine->resume();
  EXPECT_FALSE(engine->paused());
  auto finish = observer.wait_finish(1, 20s);
  EXPECT_FALSE(finish.interrupted);
  // More writes than the paused engine could have made show that the rest was spoken after
  // resuming and not dropped.
  EXPECT_GT(sink->written(), 2);
}

TEST_F(EspeakEngineTest, StopWhilePausedEndsBoth) {
  auto sink = std::make_shared<GatedSink>();
  make(sink);
  engine->speak(utterance(1, kLong), QueueMode::flush);
  sink->allow(1);
  ASSERT_TRUE(sink->wait_written(1));
  engine->pause();
  engine->stop();
  EXPECT_FALSE(engine->paused());
  EXPECT_FALSE(engine->speaking());
  // Opened after the checks, so that a write held at the gate can return and the finish can be
  // reported.
  sink->open();
  EXPECT_TRUE(observer.wait_finish(1).interrupted);
}

TEST_F(EspeakEngineTest, FlushReplacesWhatIsSpeakingAndAddQueuesBehindIt) {
  auto sink = std::make_shared<GatedSink>();
  make(sink);
  engine->speak(utterance(1, kLong), QueueMode::add);
  sink->allow(1);
  ASSERT_TRUE(sink->wait_written(1));
  // The flush comes while utterance 1 is known to be writing. It takes over from 1, and 3 then
  // waits behind 2, so all three start in the order of their ids.
  engine->speak(utterance(2, kShort), QueueMode::flush);
  engine->speak(utterance(3, kShort), QueueMode::add);
  sink->open();

  EXPECT_TRUE(observer.wait_finish(1).interrupted);
  EXPECT_FALSE(observer.wait_finish(2).interrupted);
  EXPECT_FALSE(observer.wait_finish(3).interrupted);
  EXPECT_EQ(observer.starts(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(eventually([&] { return !engine->speaking(); }));
}

TEST_F(EspeakEngineTest, MissingSoundDeviceRefusesToSpeak) {
  make(std::make_shared<MissingDevice>());
  // Caught by hand because the message is checked as well as the type.
  try {
    engine->speak(utterance(1, kShort), QueueMode::flush);
    FAIL() << "speak was accepted without a device";
  } catch (const SpeechError& e) {
    EXPECT_STREQ(e.what(), "Speech playback failed: no such device");
  }
  // The refused utterance must not stay behind in the queue.
  EXPECT_FALSE(engine->speaking());
  EXPECT_FALSE(engine->voices().empty());  // the engine itself still works
}

TEST_F(EspeakEngineTest, DeviceLostMidwayIsReportedAndTheNextSpeakReopens) {
  auto device = std::make_shared<FailingDevice>(2);
  make(device);
  // Both are queued on the one opening of the device before the first gets to it.
  engine->speak(utterance(1, kLong), QueueMode::add);
  engine->speak(utterance(2, kShort), QueueMode::add);
  device->release();
  auto finish = observer.wait_finish(1);
  // Losing the device is an error and not an interruption: the flag stays false and the reason
  // travels in the error.
  EXPECT_FALSE(finish.interrupted);
  EXPECT_EQ(finish.error, "Speech playback failed: device unplugged");
  EXPECT_TRUE(eventually([&] { return !engine->speaking(); }));  // the queue went with the device

  engine->speak(utterance(3, kShort), QueueMode::add);
  EXPECT_EQ(observer.wait_finish(3).error, "Speech playback failed: device unplugged");
  // One opening served utterances 1 and 2, the other was made for 3, which then met the same
  // failure.
  EXPECT_EQ(device->opens, 2);
}

TEST_F(EspeakEngineTest, OneEnginePerProcess) {
  make(std::make_shared<MemoryAudioSink>());
  RecordingObserver other;
  EXPECT_THROW(make_espeak_engine(other, std::make_shared<MemoryAudioSink>()), SpeechError);
  engine.reset();
  // The engine made here is a temporary that ends with the statement, which leaves the process
  // free for the next test.
  EXPECT_NO_THROW(make_espeak_engine(other, std::make_shared<MemoryAudioSink>()));
}

TEST_F(EspeakEngineTest, EndingTheEngineMidUtteranceInterruptsIt) {
  auto sink = std::make_shared<PacedSink>();
  make(sink);
  engine->speak(utterance(1, kLong), QueueMode::flush);
  ASSERT_TRUE(eventually([&] { return sink->sample_count() > 0; }));
  engine.reset();
  // Read without waiting: the finish has to be reported before the engine's destructor returns.
  auto finishes = observer.finishes();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_TRUE(finishes[0].interrupted);
}

}  // namespace
}  // namespace speech_test
