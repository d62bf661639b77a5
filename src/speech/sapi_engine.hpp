#pragma once

// Windows speech (SAPI 5) through its COM voice, ISpVoice. The voice lives on a thread of the
// engine, in the multithreaded apartment; the engine's calls are carried out there in order and
// its progress reports come from there.

#include "speech/speech_engine.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

struct SapiOptions {
  // The registry folder whose Tokens are the voices, in SAPI's spelling. The system's by default;
  // tests name one of their own.
  std::wstring voice_category = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices";
};

// Throws SpeechError saying why when SAPI cannot be had or has no voice.
std::unique_ptr<SpeechEngine> make_sapi_engine(SpeechObserver& observer, SapiOptions options = {});

// The voices of a SAPI voice category (a registry folder in SAPI's spelling): the token's id, its
// Name attribute (else its description) and its language. Needs COM on the calling thread; throws
// SpeechError when SAPI cannot be had.
std::vector<Voice> sapi_voices(const std::wstring& category);

// The command's units on SAPI's scales: rate −10…10 (10 is three times as fast), pitch −10…10
// (10 an octave up), volume 0…100.
int sapi_rate(double rate);
int sapi_pitch(double pitch);
int sapi_volume(double volume);

// The text as SAPI's markup at the given volume, rate and pitch (SAPI's scales): the text's own
// <, > and & are escaped, so the text is always spoken and never read as markup.
std::wstring sapi_markup(std::wstring_view text, int rate, int pitch, int volume);

// A voice's "Language" attribute (hexadecimal Windows language ids, ";"-separated, e.g. "409;9")
// as a language tag ("en-US"); empty when the first id names no language.
std::string sapi_language(std::wstring_view attribute);

}  // namespace corvana_arena_client_lib
