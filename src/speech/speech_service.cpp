/*
 * Registers the text-to-speech commands and carries them out on a single worker thread. A handler
 * decodes any arguments on the calling thread, then posts an operation that gets the engine,
 * created on first use, and answers through the reply. The engine reports back to the same service
 * object, which turns reports into events on whatever thread they arrive. Handlers share ownership
 * of the service, and its destructor drains the queue before it releases the engine.
 */
#include "speech/speech_service.hpp"

#include "speech/default_engine.hpp"
#include "speech/language_tag.hpp"
#include "speech/serial_executor.hpp"
#include "speech/speech_args.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace corvana_arena_client_lib {

namespace {

constexpr const char* kSpeak = "plugin:tts|speak";

using Operation = std::function<CommandOutcome(SpeechEngine&)>;

class SpeechService final : public SpeechObserver {
 public:
  SpeechService(EventSink& events, SpeechEngineFactory factory)
      : events_(events),
        factory_(factory ? std::move(factory) : SpeechEngineFactory(make_default_speech_engine)),
        executor_(std::make_unique<SerialExecutor>()) {}

  ~SpeechService() override {
    executor_.reset();  // answers what is queued; only then may the engine go
    engine_.reset();
  }

  // Runs `op` on the service thread, starting the engine first if need be.
  void run(Reply reply, Operation op) {
    executor_->post([this, reply = std::move(reply), op = std::move(op)] {
      CommandOutcome outcome;
      try {
        // engine() sits inside the try as well, so a failed start is answered like a failed
        // operation.
        outcome = op(engine());
      } catch (const std::exception& e) {
        outcome = CommandOutcome::failure(e.what());
      }
      reply(std::move(outcome));
    });
  }

  std::uint64_t next_utterance_id() { return next_id_++; }

  void started(std::uint64_t id) override {
    events_.emit("tts://speech:start", boost::json::object{{"id", id}});
  }

  void finished(std::uint64_t id, bool interrupted, std::optional<std::string> error) override {
    // A null error keeps the key in the payload when the utterance had no failure.
    boost::json::object payload{{"id", id}, {"interrupted", interrupted}, {"error", nullptr}};
    if (error) payload["error"] = *error;
    events_.emit("tts://speech:finish", payload);
  }

 private:
  SpeechEngine& engine() {
    if (engine_) return *engine_;
    if (failure_) throw SpeechError(*failure_);
    try {
      // The engine gets this object as its observer, so it has to be gone before the service is.
      engine_ = factory_(*this);
      // A null engine takes the same path as a throw: the catch below stores the text and later
      // calls repeat it.
      if (!engine_) throw SpeechError("no engine was created");
    } catch (const std::exception& e) {
      // Kept, so a machine without an engine answers at once instead of retrying every call.
      failure_ = std::string("Speech engine unavailable: ") + e.what();
      throw SpeechError(*failure_);
    }
    return *engine_;
  }

  EventSink& events_;
  SpeechEngineFactory factory_;
  std::unique_ptr<SpeechEngine> engine_;  // touched on the service thread only
  std::optional<std::string> failure_;
  // Atomic because ids are drawn in the command handler, not in the posted operation. The first is
  // 1.
  std::atomic<std::uint64_t> next_id_{1};
  // Declared last so that its thread starts once the members the tasks use exist.
  std::unique_ptr<SerialExecutor> executor_;
};

CommandOutcome succeeded() { return CommandOutcome::success(boost::json::object{{"success", true}}); }

boost::json::array voices_json(const std::vector<Voice>& voices, const std::optional<std::string>& language) {
  boost::json::array out;
  for (const auto& v : voices) {
    if (language && !language_matches(v.language, *language)) continue;
    out.push_back(boost::json::object{{"id", v.id}, {"name", v.name}, {"language", v.language}});
  }
  return out;
}

// The voice id can be checked only here, since the list comes from the running engine. An unknown
// id is answered in the same form as a bad argument; nothing is queued, nor is current speech
// flushed.
CommandOutcome speak(SpeechEngine& engine, Utterance utterance, QueueMode mode) {
  if (utterance.voice_id) {
    auto voices = engine.voices();
    bool known = std::any_of(voices.begin(), voices.end(), [&](const Voice& v) { return v.id == *utterance.voice_id; });
    if (!known) {
      return CommandOutcome::failure(
          argument_error_text(kSpeak, ArgumentError("voiceId", "unknown voice `" + *utterance.voice_id + "`")));
    }
  }
  engine.speak(std::move(utterance), mode);
  return succeeded();
}

}  // namespace

void register_speech_commands(CommandTable& table, EventSink& events, SpeechServiceOptions options) {
  auto service = std::make_shared<SpeechService>(events, std::move(options.engine_factory));

  table.add("plugin:tts|get_voices", [service](const boost::json::object& args, Reply reply) {
    auto request = decode_voices_request(args);
    service->run(std::move(reply), [request](SpeechEngine& engine) {
      return CommandOutcome::success(voices_json(engine.voices(), request.language));
    });
  });

  table.add(kSpeak, [service](const boost::json::object& args, Reply reply) {
    auto request = decode_speak_request(args);
    // Numbered after decoding, so a rejected call uses up no id; the id then travels with the
    // utterance into the start and finish events.
    Utterance utterance{service->next_utterance_id(), std::move(request.text), std::move(request.voice_id),
                        request.rate,                 request.pitch,          request.volume};
    service->run(std::move(reply), [utterance = std::move(utterance), mode = request.queue_mode](
                                       SpeechEngine& engine) mutable { return speak(engine, std::move(utterance), mode); });
  });

  auto control = [&](const char* name, void (SpeechEngine::*action)()) {
    // service and action are captured by value, because the handler outlives this function and the
    // reference captures of control.
    table.add(name, [service, action](const boost::json::object&, Reply reply) {
      service->run(std::move(reply), [action](SpeechEngine& engine) {
        (engine.*action)();
        return succeeded();
      });
    });
  };
  control("plugin:tts|stop", &SpeechEngine::stop);
  control("plugin:tts|pause", &SpeechEngine::pause);
  control("plugin:tts|resume", &SpeechEngine::resume);

  table.add("plugin:tts|is_speaking", [service](const boost::json::object&, Reply reply) {
    service->run(std::move(reply), [](SpeechEngine& engine) {
      return CommandOutcome::success(boost::json::object{{"speaking", engine.speaking()}});
    });
  });
  table.add("plugin:tts|is_paused", [service](const boost::json::object&, Reply reply) {
    service->run(std::move(reply), [](SpeechEngine& engine) {
      return CommandOutcome::success(boost::json::object{{"paused", engine.paused()}});
    });
  });
  table.add("plugin:tts|is_initialized", [service](const boost::json::object&, Reply reply) {
    // Getting into the operation means engine() returned, so the answer is true; when the engine
    // cannot start, the reply is a failure instead of false.
    service->run(std::move(reply), [](SpeechEngine& engine) {
      return CommandOutcome::success(boost::json::object{{"initialized", true}, {"engine", engine.name()}});
    });
  });
}

}  // namespace corvana_arena_client_lib
