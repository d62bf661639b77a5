/*
 * Runs SAPI on one thread that owns the voice. The public methods that touch the voice wrap their
 * work in call, which queues it, sets wake_ and waits for the result; run carries out those tasks
 * and then reads the voice's events. A successful speak enters its stream number in messages_, the
 * start and end events find the utterance there and are passed to the observer, and a cancel
 * empties the table first so that later events find nothing. speaking and paused read that shared
 * state under the mutex without going through the thread.
 */
#include "speech/sapi_engine.hpp"

#include "core/windows_text.hpp"

#include "speech/language_tag.hpp"

#include <windows.h>
// After windows.h: SAPI's header needs its types.
#include <sapi.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace corvana_arena_client_lib {

namespace {

// SAPI's event interest: the event's bit and the two reserved bits every interest must carry.
constexpr ULONGLONG interest(SPEVENTENUM event) {
  return (1ULL << event) | (1ULL << SPEI_RESERVED1) | (1ULL << SPEI_RESERVED2);
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures; the length is passed explicitly, so no terminating zero is
  // counted or written.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Owns one COM reference and gives it up on destruction; it cannot be copied, since a copy would
// release the same reference twice.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  // For calls that fill in a pointer: what is held is released first, or the call would overwrite
  // it and leak the reference.
  T** out() {
    reset();
    return &p;
  }
};

// A string SAPI handed over, freed when done with.
struct CoText {
  LPWSTR text = nullptr;
  ~CoText() { CoTaskMemFree(text); }
  std::wstring str() const { return text ? std::wstring(text) : std::wstring(); }
};

// A missing value and an empty one both come back as an empty string, which lets the caller try
// another source for a name.
std::wstring string_value(ISpDataKey* key, const wchar_t* name) {
  CoText value;
  if (FAILED(key->GetStringValue(name, &value.text))) return {};
  return value.str();
}

}  // namespace

std::vector<Voice> sapi_voices(const std::wstring& category_id) {
  ComPtr<ISpObjectTokenCategory> category;
  HRESULT hr = CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_ALL, IID_ISpObjectTokenCategory,
                                reinterpret_cast<void**>(category.out()));
  if (FAILED(hr)) throw SpeechError("Windows speech (SAPI) is not available (" + hresult_text(hr) + ")");
  hr = category->SetId(category_id.c_str(), FALSE);
  // A category that is not there holds no voice.
  if (FAILED(hr)) return {};
  ComPtr<IEnumSpObjectTokens> tokens;
  hr = category->EnumTokens(nullptr, nullptr, tokens.out());
  if (FAILED(hr)) throw SpeechError("Windows speech (SAPI) could not list its voices (" + hresult_text(hr) + ")");
  std::vector<Voice> out;
  for (;;) {
    ComPtr<ISpObjectToken> token;
    ULONG fetched = 0;
    if (tokens->Next(1, token.out(), &fetched) != S_OK || fetched != 1) break;
    CoText id;
    if (FAILED(token->GetId(&id.text)) || !id.text) continue;
    std::wstring name;
    std::string language;
    ComPtr<ISpDataKey> attributes;
    if (SUCCEEDED(token->OpenKey(L"Attributes", attributes.out()))) {
      name = string_value(attributes.p, L"Name");
      language = sapi_language(string_value(attributes.p, L"Language"));
    }
    // The description: the token's unnamed value ("" rather than null, which not every SAPI takes).
    if (name.empty()) name = string_value(token.p, L"");
    // A voice's id is its token's whole registry path, as Windows gives it; a SAPI giving the
    // token's own name only (Wine's) has it completed, so that the id selects the voice again.
    std::wstring full_id = id.str();
    // A bare token name such as "Voice1" becomes category_id followed by "\Tokens\Voice1".
    if (full_id.find(L'\\') == std::wstring::npos) full_id = category_id + L"\\Tokens\\" + full_id;
    if (name.empty()) name = full_id.substr(full_id.rfind(L'\\') + 1);
    out.push_back({utf8(full_id), utf8(name), language});
  }
  return out;
}

namespace {

class SapiEngine final : public SpeechEngine {
 public:
  SapiEngine(SpeechObserver& observer, SapiOptions options) : observer_(observer), options_(std::move(options)) {
    // An auto-reset event: one wait consumes the signal, and a signal set before the thread waits
    // is kept.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_) throw SpeechError("Windows speech (SAPI) could not start: no event");
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    try {
      started.get();
    } catch (...) {
      // run has returned by now or is about to, and the destructor will not run for a failed
      // constructor, so thread and event are cleaned up here.
      thread_.join();
      CloseHandle(wake_);
      throw;
    }
  }

  ~SapiEngine() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    SetEvent(wake_);
    thread_.join();
    CloseHandle(wake_);
  }

  std::string name() const override { return "sapi"; }

  std::vector<Voice> voices() override {
    return call([this] { return sapi_voices(options_.voice_category); });
  }

  void speak(Utterance utterance, QueueMode mode) override {
    call([&] {
      // Runs first, so a flush has dropped the old speech even when the voice or the text is
      // refused below.
      if (mode == QueueMode::flush) cancel_all();
      if (utterance.voice_id) {
        ComPtr<ISpObjectToken> token;
        HRESULT hr = CoCreateInstance(CLSID_SpObjectToken, nullptr, CLSCTX_ALL, __uuidof(ISpObjectToken),
                                      reinterpret_cast<void**>(token.out()));
        if (SUCCEEDED(hr)) hr = token->SetId(nullptr, utf8_to_wide(*utterance.voice_id).c_str(), FALSE);
        if (SUCCEEDED(hr)) hr = voice_->SetVoice(token.p);
        if (FAILED(hr)) throw SpeechError("Speech failed: Windows speech could not use the voice (" + hresult_text(hr) + ")");
        custom_voice_ = true;
      } else if (custom_voice_) {
        voice_->SetVoice(nullptr);  // back to the voice the player chose in Windows' settings
        custom_voice_ = false;
      }
      // Rate, pitch and volume go in the utterance's markup: set on the voice, they would change
      // the utterance still being spoken too.
      const std::wstring markup = sapi_markup(utf8_to_wide(utterance.text), sapi_rate(utterance.rate),
                                              sapi_pitch(utterance.pitch), sapi_volume(utterance.volume));
      ULONG stream = 0;
      const HRESULT hr = voice_->Speak(markup.c_str(), SPF_ASYNC | SPF_IS_XML, &stream);
      if (FAILED(hr)) throw SpeechError("Speech failed: Windows speech did not accept the text (" + hresult_text(hr) + ")");
      std::lock_guard lock(mutex_);
      // Entered on the voice's thread, before it can read events again, so the stream's start
      // event finds its entry.
      messages_[stream] = {utterance.id, false};
    });
  }

  void stop() override {
    call([this] { cancel_all(); });
  }

  void pause() override {
    call([this] {
      {
        std::lock_guard lock(mutex_);
        if (messages_.empty() || paused_) return;
        paused_ = true;
      }
      voice_->Pause();
    });
  }

  void resume() override {
    call([this] { resume_voice(); });
  }

  bool speaking() const override {
    std::lock_guard lock(mutex_);
    return !messages_.empty();
  }

  bool paused() const override {
    std::lock_guard lock(mutex_);
    return paused_;
  }

 private:
  struct Message {
    std::uint64_t utterance_id = 0;
    bool begun = false;
  };

  // Runs `job` on the voice's thread and hands back its result or its exception.
  template <typename Job>
  auto call(Job job) -> decltype(job()) {
    using Result = decltype(job());
    // std::function needs a copyable callable and packaged_task is move-only, hence the shared
    // pointer. The task also catches what the job throws, and result.get() rethrows it to the
    // caller. Use call from other threads only: the voice's thread would wait for a task that only
    // it can run.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([task] { (*task)(); });
    }
    SetEvent(wake_);
    return result.get();
  }

  // The voice is created, used and released on this thread, between CoInitializeEx and
  // CoUninitialize. ready is answered exactly once, with a value or an exception, since the
  // constructor waits on it.
  void run(std::promise<void>& ready) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      ready.set_exception(std::make_exception_ptr(
          SpeechError("Windows speech (SAPI) could not start: COM answered " + hresult_text(hr))));
      return;
    }
    HANDLE voice_event = nullptr;
    try {
      if (sapi_voices(options_.voice_category).empty()) {
        throw SpeechError("Windows speech (SAPI) has no voice installed");
      }
      hr = CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, reinterpret_cast<void**>(voice_.out()));
      if (FAILED(hr)) throw SpeechError("Windows speech (SAPI) is not available (" + hresult_text(hr) + ")");
      const ULONGLONG events = interest(SPEI_START_INPUT_STREAM) | interest(SPEI_END_INPUT_STREAM);
      // Both masks are the same: the events that wake the thread must also be queued for GetEvents
      // to return them.
      hr = voice_->SetInterest(events, events);
      if (SUCCEEDED(hr)) hr = voice_->SetNotifyWin32Event();
      voice_event = SUCCEEDED(hr) ? voice_->GetNotifyEventHandle() : nullptr;
      if (!voice_event) {
        throw SpeechError("Windows speech (SAPI) does not report progress (" + hresult_text(hr) + ")");
      }
    } catch (...) {
      // COM objects must be released before CoUninitialize.
      voice_.reset();
      CoUninitialize();
      ready.set_exception(std::current_exception());
      return;
    }
    ready.set_value();

    for (;;) {
      const HANDLE handles[] = {wake_, voice_event};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      std::deque<std::function<void()>> tasks;
      bool closing;
      {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and run without it, because the tasks lock the same mutex.
        tasks.swap(tasks_);
        // Read together with the tasks, so what was queued before closing still runs and its
        // caller gets an answer.
        closing = closing_;
      }
      for (auto& task : tasks) task();
      // Done after every wake, whichever handle fired, since the wait's result is not looked at.
      drain_events();
      if (closing) break;
    }
    cancel_all();  // what is still spoken ends as interrupted
    voice_.reset();
    CoUninitialize();
  }

  void drain_events() {
    SPEVENT event{};
    ULONG fetched = 0;
    while (voice_->GetEvents(1, &event, &fetched) == S_OK && fetched == 1) {
      on_event(event.eEventId, event.ulStreamNum);
      // These two events carry nothing to free; anything else asked for would.
      if (event.elParamType == SPET_LPARAM_IS_OBJECT || event.elParamType == SPET_LPARAM_IS_TOKEN) {
        reinterpret_cast<IUnknown*>(event.lParam)->Release();
      } else if (event.elParamType == SPET_LPARAM_IS_POINTER || event.elParamType == SPET_LPARAM_IS_STRING) {
        CoTaskMemFree(reinterpret_cast<void*>(event.lParam));
      }
    }
  }

  // Streams that stop dropped are no longer in the table, so their late events are ignored.
  void on_event(WORD event, ULONG stream) {
    std::uint64_t utterance = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = messages_.find(stream);
      if (it == messages_.end()) return;
      utterance = it->second.utterance_id;
      if (event == SPEI_START_INPUT_STREAM) it->second.begun = true;
      if (event == SPEI_END_INPUT_STREAM) {
        messages_.erase(it);
        // A pause ends with the last utterance, so the flag does not outlive what it applied to.
        if (messages_.empty()) paused_ = false;
      }
    }
    // Told outside the lock, so the observer may ask speaking(); after the last stream ends it
    // already gets false.
    if (event == SPEI_START_INPUT_STREAM) observer_.started(utterance);
    if (event == SPEI_END_INPUT_STREAM) observer_.finished(utterance, false, std::nullopt);
  }

  // Drops everything queued: what was being heard ends as interrupted, what had not begun goes
  // without a report.
  void cancel_all() {
    std::vector<std::uint64_t> interrupted;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [stream, message] : messages_) {
        if (message.begun) interrupted.push_back(message.utterance_id);
      }
      messages_.clear();
    }
    voice_->Speak(nullptr, SPF_ASYNC | SPF_PURGEBEFORESPEAK, nullptr);
    resume_voice();  // a paused voice would hold back what comes next
    // Reported last, when the table has been emptied and the voice is purged and no longer paused.
    for (auto id : interrupted) observer_.finished(id, true, std::nullopt);
  }

  void resume_voice() {
    {
      std::lock_guard lock(mutex_);
      // SAPI counts pauses, so the flag keeps Pause and Resume in pairs.
      if (!paused_) return;
      paused_ = false;
    }
    voice_->Resume();
  }

  SpeechObserver& observer_;
  const SapiOptions options_;
  HANDLE wake_ = nullptr;
  std::thread thread_;
  ComPtr<ISpVoice> voice_;  // the voice's thread only
  bool custom_voice_ = false;  // the voice's thread only

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  // Accepted streams not yet ended or cancelled, by SAPI's stream number; speaking() is simply
  // whether there are any.
  std::map<ULONG, Message> messages_;
  bool paused_ = false;
};

}  // namespace

std::unique_ptr<SpeechEngine> make_sapi_engine(SpeechObserver& observer, SapiOptions options) {
  return std::make_unique<SapiEngine>(observer, std::move(options));
}

// A power-of-three scale: 1.0 gives 0, 3.0 gives 10, a third gives -10 and 2.0 gives 6.3, rounded
// to 6; results beyond the ends are clamped.
int sapi_rate(double rate) {
  return std::clamp(static_cast<int>(std::lround(10.0 * std::log(rate) / std::log(3.0))), -10, 10);
}

// An octave is ten steps: 2.0 gives 10, 0.5 gives -10 and 1.5 gives 5.85, rounded to 6.
int sapi_pitch(double pitch) { return std::clamp(static_cast<int>(std::lround(10.0 * std::log2(pitch))), -10, 10); }

int sapi_volume(double volume) { return std::clamp(static_cast<int>(std::lround(volume * 100.0)), 0, 100); }

std::wstring sapi_markup(std::wstring_view text, int rate, int pitch, int volume) {
  std::wstring out = L"<volume level=\"" + std::to_wstring(volume) + L"\"><rate absspeed=\"" + std::to_wstring(rate) +
                     L"\"><pitch absmiddle=\"" + std::to_wstring(pitch) + L"\">";
  for (wchar_t c : text) {
    // Escaped so that SAPI reads these characters as text to speak instead of the start of a tag
    // or entity.
    switch (c) {
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'&': out += L"&amp;"; break;
      default: out += c;
    }
  }
  return out + L"</pitch></rate></volume>";
}

// Takes the first of the identifiers separated by semicolons: "409;9" gives "409", which is read
// as hexadecimal 0x409 and maps to "en-US". Without a semicolon find returns npos and the whole
// text is taken.
std::string sapi_language(std::wstring_view attribute) {
  const std::wstring first(attribute.substr(0, attribute.find(L';')));
  wchar_t* end = nullptr;
  const unsigned long id = std::wcstoul(first.c_str(), &end, 16);
  // Text left over after the digits, an empty entry or zero means no known language, told as an
  // empty string.
  if (first.empty() || *end != L'\0' || id == 0) return {};
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(static_cast<LCID>(id), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return {};
  return normalize_language_tag(utf8(name));
}

}  // namespace corvana_arena_client_lib
