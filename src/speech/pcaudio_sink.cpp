/*
 * Wraps one pcaudiolib device whose handle is non-null only between a successful open and close.
 * Writing without a device throws, while drain, discard and close then do nothing, so they can be
 * called in any state.
 */
#include "speech/pcaudio_sink.hpp"

#include "speech/speech_engine.hpp"

#include <pcaudiolib/audio.h>

#include <string>

namespace corvana_arena_client_lib {

namespace {
std::string reason(audio_object* device, int error) {
  const char* text = device ? audio_object_strerror(device, error) : nullptr;
  // The library may have no text for a code, so the number stands in.
  return text ? std::string(text) : "error " + std::to_string(error);
}
}  // namespace

PcaudioSink::~PcaudioSink() { close(); }

void PcaudioSink::open(int sample_rate) {
  // Opening twice must not leak the earlier device.
  close();
  audio_object* device = create_audio_device_object(nullptr, "Corvana Dadir", "Text to speech");
  if (!device) throw SpeechError("no audio output is available");
  int error = audio_object_open(device, AUDIO_OBJECT_FORMAT_S16LE, static_cast<std::uint32_t>(sample_rate), 1);
  if (error != 0) {
    // The text is read before the destroy, as it needs the device.
    std::string text = "cannot open the audio output: " + reason(device, error);
    audio_object_destroy(device);
    throw SpeechError(text);
  }
  device_ = device;
}

void PcaudioSink::write(std::span<const std::int16_t> samples) {
  if (!device_) throw SpeechError("the audio output is not open");
  // The length is in bytes: 100 samples make 200.
  int error = audio_object_write(device_, samples.data(), samples.size_bytes());
  if (error != 0) throw SpeechError("audio output failed: " + reason(device_, error));
}

void PcaudioSink::drain() {
  if (device_) audio_object_drain(device_);
}

void PcaudioSink::discard() {
  if (device_) audio_object_flush(device_);
}

void PcaudioSink::close() {
  if (!device_) return;
  audio_object_close(device_);
  audio_object_destroy(device_);
  device_ = nullptr;
}

}  // namespace corvana_arena_client_lib
