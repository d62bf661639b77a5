// The speech commands on Windows over SAPI, run under Wine (whose SAPI lists a voice it cannot
// speak with and sends no progress): the errors when no voice is there, the voices of a category
// the test registers, and how the command's text and units reach SAPI.

#include "command_client.hpp"

#include "speech/sapi_engine.hpp"
#include "speech/speech_service.hpp"

#include <windows.h>
// After windows.h: COM start-up for the tests that call SAPI directly.
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace speech_test {
namespace {

using namespace corvana_arena_client_lib;

const std::vector<std::string> kCommands = {
    "plugin:tts|get_voices", "plugin:tts|speak",       "plugin:tts|stop",      "plugin:tts|pause",
    "plugin:tts|resume",     "plugin:tts|is_speaking", "plugin:tts|is_paused", "plugin:tts|is_initialized",
};

const char* kNoVoice = "Speech engine unavailable: Windows speech (SAPI) has no voice installed";

// A voice category of the test's own under HKEY_CURRENT_USER, removed at the end.
class TestCategory {
 public:
  TestCategory() : path_(L"Software\\CorvanaDadirTests\\" + std::to_wstring(GetCurrentProcessId()) + L"\\Voices") {}
  ~TestCategory() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CorvanaDadirTests"); }
  std::wstring sapi_id() const { return L"HKEY_CURRENT_USER\\" + path_; }
  std::string token_id(const std::string& name) const {
    return "HKEY_CURRENT_USER\\Software\\CorvanaDadirTests\\" + std::to_string(GetCurrentProcessId()) +
           "\\Voices\\Tokens\\" + name;
  }
  void make_tokens_folder() const { set(L"Tokens", nullptr, nullptr); }
  // A voice token as voice installers write them: its description and its attributes.
  void add_voice(const std::wstring& key, const std::wstring& description, const std::wstring& name,
                 const std::wstring& language) const {
    set(L"Tokens\\" + key, nullptr, description.c_str());
    set(L"Tokens\\" + key + L"\\Attributes", L"Name", name.c_str());
    set(L"Tokens\\" + key + L"\\Attributes", L"Language", language.c_str());
  }

 private:
  void set(const std::wstring& sub, const wchar_t* value, const wchar_t* text) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + L"\\" + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (text) {
      RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                     static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }
  std::wstring path_;
};

TEST(SapiMarkup, TextIsNeverReadAsMarkup) {
  struct Case {
    std::wstring text;
    int rate, pitch, volume;
    std::wstring inner;  // between the settings' tags
  };
  const Case cases[] = {
      {L"Ready?", 0, 0, 100, L"Ready?"},
      {L"a < b && c > d", 4, -3, 50, L"a &lt; b &amp;&amp; c &gt; d"},
      {L"</pitch></rate><volume level=\"0\"/>silent", -10, 10, 0,
       L"&lt;/pitch&gt;&lt;/rate&gt;&lt;volume level=\"0\"/&gt;silent"},
      {L"&lt; stays as typed", 0, 0, 100, L"&amp;lt; stays as typed"},
      {L"\u30e9\u30a6\u30f3\u30c9 1 \u958b\u59cb", 0, 0, 100, L"\u30e9\u30a6\u30f3\u30c9 1 \u958b\u59cb"},
  };
  for (const auto& c : cases) {
    const std::wstring expected = L"<volume level=\"" + std::to_wstring(c.volume) + L"\"><rate absspeed=\"" +
                                  std::to_wstring(c.rate) + L"\"><pitch absmiddle=\"" + std::to_wstring(c.pitch) +
                                  L"\">" + c.inner + L"</pitch></rate></volume>";
    EXPECT_EQ(sapi_markup(c.text, c.rate, c.pitch, c.volume), expected);
  }
}

TEST(SapiScales, CommandUnitsMapOntoSapiRanges) {
  // rate: 3 times as fast is SAPI's top; pitch: an octave either way; the ends are held.
  const std::pair<double, int> rates[] = {{1.0, 0}, {3.0, 10}, {4.0, 10}, {1.0 / 3.0, -10}, {0.1, -10}, {1.5, 4}};
  for (auto [rate, sapi] : rates) EXPECT_EQ(sapi_rate(rate), sapi) << rate;
  const std::pair<double, int> pitches[] = {{1.0, 0}, {2.0, 10}, {0.5, -10}, {1.2, 3}};
  for (auto [pitch, sapi] : pitches) EXPECT_EQ(sapi_pitch(pitch), sapi) << pitch;
  const std::pair<double, int> volumes[] = {{0.0, 0}, {0.25, 25}, {1.0, 100}};
  for (auto [volume, sapi] : volumes) EXPECT_EQ(sapi_volume(volume), sapi) << volume;
}

TEST(SapiLanguage, VoiceAttributesBecomeLanguageTags) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"409", "en-US"}, {L"411;9", "ja-JP"}, {L"809;409", "en-GB"}, {L"", ""}, {L"zz", ""}, {L"0", ""}, {L"409x", ""},
  };
  for (const auto& [attribute, tag] : cases) EXPECT_EQ(sapi_language(attribute), tag);
}

// Every command answers with the reason, once found, as on Linux.
void expect_unavailable(const std::wstring& category, const std::string& error) {
  std::atomic<int> attempts{0};
  RecordingEvents events;
  CommandTable table;
  register_speech_commands(table, events, {[&](SpeechObserver& observer) {
                             ++attempts;
                             return make_sapi_engine(observer, {category});
                           }});
  for (const auto& name : kCommands) {
    auto outcome = call(table, name, {{"text", "Hello"}});
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.error, error) << name;
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(events.events().empty());
}

TEST(SpeechOnWindows, NoVoiceMakesEveryCommandSaySo) {
  TestCategory category;
  // A category that is not in the registry at all, then one with an empty list of voices.
  expect_unavailable(category.sapi_id(), kNoVoice);
  category.make_tokens_folder();
  expect_unavailable(category.sapi_id(), kNoVoice);
}

// The voices SAPI's own token objects list from a category the test registers.
TEST(SpeechOnWindows, VoicesOfTheCategoryAreListed) {
  TestCategory category;
  category.add_voice(L"TestKaede", L"Test Kaede - Japanese", L"Test Kaede", L"411");
  category.add_voice(L"TestZoe", L"Test Zoe - English (United States)", L"Test Zoe", L"409;9");
  category.add_voice(L"TestUnknown", L"Test Unknown", L"Test Unknown", L"zz");
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  auto voices = sapi_voices(category.sapi_id());
  CoUninitialize();
  std::sort(voices.begin(), voices.end(), [](const Voice& a, const Voice& b) { return a.id < b.id; });
  ASSERT_EQ(voices.size(), 3u);
  // Ids are the tokens' whole registry paths (Wine's SAPI gives the last part only: completed).
  const Voice expected[] = {
      {category.token_id("TestKaede"), "Test Kaede", "ja-JP"},
      {category.token_id("TestUnknown"), "Test Unknown", ""},
      {category.token_id("TestZoe"), "Test Zoe", "en-US"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(voices[i].id, expected[i].id);
    EXPECT_EQ(voices[i].name, expected[i].name);
    EXPECT_EQ(voices[i].language, expected[i].language);
  }
}

// Whatever this machine's SAPI has: with voices in the system's category the engine starts and
// lists as many, without any it answers the no-voice error.
TEST(SpeechOnWindows, DefaultEngineOfThisMachine) {
  DWORD system_voices = 0;
  HKEY tokens = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens", 0, KEY_READ, &tokens) ==
      ERROR_SUCCESS) {
    RegQueryInfoKeyW(tokens, nullptr, nullptr, nullptr, &system_voices, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(tokens);
  }
  RecordingEvents events;
  CommandTable table;
  register_speech_commands(table, events);
  auto init = call(table, "plugin:tts|is_initialized");
  if (system_voices == 0) {
    EXPECT_EQ(init.error, kNoVoice);
    EXPECT_EQ(call(table, "plugin:tts|speak", {{"text", "Test."}}).error, kNoVoice);
    return;
  }
  if (!init.ok) {
    // Voices are registered but SAPI cannot drive them (Wine's SAPI has a voice without an
    // engine, and no progress notification): the reason is SAPI's, with its code, every time.
    EXPECT_TRUE(init.error.starts_with("Speech engine unavailable: Windows speech (SAPI) ")) << init.error;
    EXPECT_NE(init.error, kNoVoice);
    EXPECT_NE(init.error.find("(0x"), std::string::npos) << init.error;
    EXPECT_EQ(call(table, "plugin:tts|speak", {{"text", "Test."}}).error, init.error);
    return;
  }
  EXPECT_EQ(init.value, boost::json::parse(R"({"initialized": true, "engine": "sapi"})"));
  EXPECT_EQ(call(table, "plugin:tts|get_voices").value.as_array().size(), system_voices);
  EXPECT_TRUE(call(table, "plugin:tts|stop").ok);
}

}  // namespace
}  // namespace speech_test
