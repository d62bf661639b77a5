// The Windows shell: a Win32 window holding a WebView2 web view, the app:// scheme serving the
// embedded UI (app_resources.hpp), the command and event bridge over web messages
// (web_message_bridge.hpp), the folder dialog (IFileOpenDialog) and the close step (the page
// settles its pending writes, then the window goes). The web view
// part is kept thin: everything it decides is done by the code beside it, which runs under test.
// WebView2Loader.dll is loaded from the program's folder at run time, so a missing loader or
// runtime is reported in words rather than by the system's loader.

#include "shell/assets.hpp"
#include "shell/page_origin.hpp"
#include "shell/shell.hpp"
#include "shell/win32/app_resources.hpp"
#include "shell/win32/com_objects.hpp"
#include "shell/win32/web_message_bridge.hpp"

#include <windows.h>
#include <ole2.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

namespace {

using namespace win32;

constexpr wchar_t kWindowClass[] = L"CorvanaDadirMain";
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr const char* kAppOrigin = "app://localhost/";
constexpr int kNoRuntimeExit = 3;
constexpr UINT_PTR kSettleBoundTimer = 1;
constexpr UINT_PTR kUnsettledTimer = 2;
// How long a closing window waits for its page to settle its pending writes (results, history,
// archive): long enough for a large history write, short enough that a broken page cannot keep
// the window open. Then how long it waits for the page to name what is still unwritten.
constexpr UINT kSettleBoundMs = 3000;
constexpr UINT kUnsettledWaitMs = 500;
// The page's side of the close is `window.corvanaClose` (settle(), unsettled()). WebView2 does not
// await a script's promise, so the page says it has settled with a web message.
constexpr wchar_t kSettleScript[] =
    L"(async () => { try { const close = window.corvanaClose; if (close) await close.settle(); } "
    L"finally { window.chrome.webview.postMessage({ kind: \"settled\" }); } })(); null";
constexpr wchar_t kUnsettledScript[] =
    L"(() => { const close = window.corvanaClose; return close ? JSON.stringify(close.unsettled()) : \"[]\"; })()";
constexpr std::string_view kSettledMessage = R"({"kind":"settled"})";

std::wstring wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  const std::u8string converted = std::filesystem::path(text).u8string();
  return std::string(converted.begin(), converted.end());
}

// A string WebView2 handed over, freed when done with.
struct CoString {
  LPWSTR text = nullptr;
  ~CoString() { CoTaskMemFree(text); }
  std::string str() const { return utf8(text); }
};

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Said where the player sees it: on the console when there is one, else in a message box (a
// program started from the Start menu has no console).
void report(const std::string& text) {
  std::fprintf(stderr, "corvana-dadir: %s\n", text.c_str());
  std::fflush(stderr);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) {
    MessageBoxW(nullptr, wide(text).c_str(), L"Corvana Dadir", MB_OK | MB_ICONERROR);
  }
}

const std::string kRuntimeHelp =
    "Corvana Dadir needs the Microsoft Edge WebView2 Runtime (version 101 or later). Install the "
    "Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start "
    "Corvana Dadir again.";

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Hands work to the window's thread from any thread and runs it there in the order it was posted:
// events and replies alike, so a reply comes after the events emitted while its command ran.
class UiQueue {
 public:
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!scheduled_ && window_) scheduled_ = PostMessageW(window_, kDrainMessage, 0, 0) != 0;
  }
  void attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    scheduled_ = false;
    if (window_ && !jobs_.empty()) scheduled_ = PostMessageW(window_, kDrainMessage, 0, 0) != 0;
  }
  void drain() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      scheduled_ = false;
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  HWND window_ = nullptr;
  bool scheduled_ = false;
};

// The folder dialog; nullopt when cancelled or when it cannot be shown, as on Linux.
std::optional<std::string> pick_folder(HWND owner) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&dialog)))) {
    return std::nullopt;
  }
  std::optional<std::string> picked;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  IShellItem* item = nullptr;
  // Show answers HRESULT_FROM_WIN32(ERROR_CANCELLED) on cancel: no folder, no error.
  if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
    LPWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) picked = utf8(path);
    CoTaskMemFree(path);
    item->Release();
  }
  dialog->Release();
  return picked;
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

class Win32Shell final : public Shell {
 public:
  EventSink& events() override { return events_; }
  DirectoryPicker directory_picker() override {
    return [this] { return pick_folder(window_); };
  }
  // Ends at once: the window goes once the work posted before this (a command's answer) ran.
  void quit() override {
    queue_.post([this] { end_close(); });
  }
  // The player's close: the page settles its pending writes first, within kSettleBoundMs. (Not
  // marked override so that the shell also builds against an interface without it.)
  void close() {
    queue_.post([this] { begin_close(); });
  }

  int run(const AppConfig& config, const CommandTable& commands, const LaunchOptions& launch,
          const std::filesystem::path& data_dir) override {
    origins_.emplace(launch.dev_url);
    assets_ = embedded_assets();
    bridge_.emplace(
        commands, *origins_, [this](std::function<void()> job) { queue_.post(std::move(job)); },
        [this](const std::string& json) {
          if (webview_) webview_->PostWebMessageAsJson(wide(json).c_str());
        });
    events_.attach(&*bridge_);

    const int loaded = load_webview2();
    if (loaded != 0) return finish(loaded);

    if (!create_window(config)) return finish(1);
    entry_ = launch.dev_url ? *launch.dev_url : std::string(kAppOrigin) + config.window.url;
    if (!launch.query.empty()) entry_ += "?" + launch.query;

    auto* options = new EnvironmentOptions();
    auto* created = new EnvironmentCompleted([this](HRESULT result, ICoreWebView2Environment* environment) {
      return on_environment(result, environment);
    });
    const std::wstring user_data = (data_dir / "webview").wstring();
    const HRESULT started = create_environment_(nullptr, user_data.c_str(), options, created);
    created->Release();
    options->Release();
    if (FAILED(started)) {
      report(started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                 ? kRuntimeHelp
                 : "the web view could not be started (" + hresult_text(started) + ").");
      exit_code_ = kNoRuntimeExit;
      DestroyWindow(window_);
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return finish(exit_code_);
  }

 private:
  // Loads WebView2Loader.dll from the program's own folder (never from the search path) and
  // checks that a runtime is installed.
  int load_webview2() {
    wchar_t exe[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    const std::filesystem::path loader_path =
        std::filesystem::path(std::wstring(exe, length)).parent_path() / L"WebView2Loader.dll";
    loader_ = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader_) {
      report("WebView2Loader.dll is missing beside the program (" + utf8(loader_path.c_str()) +
             "): reinstall Corvana Dadir. " + kRuntimeHelp);
      return kNoRuntimeExit;
    }
    create_environment_ = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    auto browser_version = reinterpret_cast<BrowserVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create_environment_ || !browser_version) {
      report("WebView2Loader.dll beside the program is not the WebView2 loader: reinstall Corvana Dadir.");
      return kNoRuntimeExit;
    }
    CoString version;
    if (FAILED(browser_version(nullptr, &version.text)) || !version.text || !*version.text) {
      report(kRuntimeHelp);
      return kNoRuntimeExit;
    }
    return 0;
  }

  bool create_window(const AppConfig& config) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Shell::window_proc;
    window_class.hInstance = instance;
    // The program's own icon (resource 1) when it has one, else the system's.
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!window_class.hIcon) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);
    // The configured size is the page's, as on Linux: the frame comes on top.
    RECT frame{0, 0, config.window.width, config.window.height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowExW(0, kWindowClass, wide(config.window.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              instance, this);
    if (!window_) {
      report("the window could not be created (" + hresult_text(HRESULT_FROM_WIN32(GetLastError())) + ").");
      return false;
    }
    queue_.attach(window_);
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);
    return true;
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
      report(result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                 ? kRuntimeHelp
                 : "the web view could not be started (" + hresult_text(result) + ").");
      exit_code_ = kNoRuntimeExit;
      if (window_) DestroyWindow(window_);
      return S_OK;
    }
    environment_ = environment;
    environment_->AddRef();
    if (!window_) return S_OK;
    auto* created = new ControllerCompleted([this](HRESULT result, ICoreWebView2Controller* controller) {
      return on_controller(result, controller);
    });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, created);
    created->Release();
    if (FAILED(started)) return on_controller(started, nullptr);
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
      report("the web view could not be created (" + hresult_text(result) + ").");
      exit_code_ = 1;
      if (window_) DestroyWindow(window_);
      return S_OK;
    }
    if (!window_) return S_OK;
    controller_ = controller;
    controller_->AddRef();
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
      return on_controller(E_NOINTERFACE, nullptr);
    }
    fit_to_window();

    EventRegistrationToken token;
    webview_->AddWebResourceRequestedFilter(L"app://localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto* resources = new WebResourceRequested(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); });
    webview_->add_WebResourceRequested(resources, &token);
    resources->Release();

    auto* messages = new WebMessageReceived([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
      CoString source, json;
      if (SUCCEEDED(args->get_Source(&source.text)) && SUCCEEDED(args->get_WebMessageAsJson(&json.text))) {
        if (closing_ && json.str() == kSettledMessage && origins_->is_app_page(source.str())) {
          end_close();
        } else {
          bridge_->on_message(source.str(), json.str());
        }
      }
      return S_OK;
    });
    webview_->add_WebMessageReceived(messages, &token);
    messages->Release();

    // The page and its frames navigate only to the app's own pages; a link elsewhere is not opened.
    auto* navigation = new NavigationStarting([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
      CoString uri;
      if (FAILED(args->get_Uri(&uri.text)) || !origins_->may_load(uri.str())) {
        const std::string origin = origin_of(uri.str());
        std::fprintf(stderr, "corvana-dadir: refused to load a page of %s: only the app's own pages are shown\n",
                     origin.empty() ? "no origin" : origin.c_str());
        args->put_Cancel(TRUE);
      }
      return S_OK;
    });
    webview_->add_NavigationStarting(navigation, &token);
    webview_->add_FrameNavigationStarting(navigation, &token);
    navigation->Release();
    auto* windows = new NewWindowRequested([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
      args->put_Handled(TRUE);
      return S_OK;
    });
    webview_->add_NewWindowRequested(windows, &token);
    windows->Release();

    webview_->Navigate(wide(entry_).c_str());
    return S_OK;
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    CoString uri, method;
    request->get_Uri(&uri.text);
    request->get_Method(&method.text);
    request->Release();
    const AppResponse answer = answer_app_request(assets_, uri.str(), method.str());
    IStream* body = answer.body.empty()
                        ? nullptr
                        : SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size()));
    ICoreWebView2WebResourceResponse* response = nullptr;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body, answer.status, wide(answer.reason).c_str(),
                                                          wide(answer.headers()).c_str(), &response)) &&
        response) {
      args->put_Response(response);
      response->Release();
    }
    if (body) body->Release();
    return S_OK;
  }

  // The close step, on the window's thread: the page settles, then the window goes. The bound ends
  // it when the page does not answer, after asking what is still unwritten (to standard error).
  void begin_close() {
    if (closing_ || !window_) return;
    closing_ = true;
    if (!webview_ || FAILED(webview_->ExecuteScript(kSettleScript, nullptr))) {
      end_close();
      return;
    }
    SetTimer(window_, kSettleBoundTimer, kSettleBoundMs, nullptr);
  }

  void on_settle_bound() {
    KillTimer(window_, kSettleBoundTimer);
    SetTimer(window_, kUnsettledTimer, kUnsettledWaitMs, nullptr);
    auto* asked = new ScriptCompleted([this](HRESULT result, LPCWSTR answer) {
      // The answer is the script's value as JSON: a string holding the list of unwritten parts.
      const std::string unwritten = SUCCEEDED(result) ? utf8(answer) : "(no answer)";
      std::fprintf(stderr,
                   "corvana-dadir: the window closed before the page had settled within %u ms; still unwritten: %s\n",
                   kSettleBoundMs, unwritten.c_str());
      end_close();
      return S_OK;
    });
    if (FAILED(webview_->ExecuteScript(kUnsettledScript, asked))) end_close();
    asked->Release();
  }

  void end_close() {
    if (!window_) return;
    KillTimer(window_, kSettleBoundTimer);
    KillTimer(window_, kUnsettledTimer);
    DestroyWindow(window_);
  }

  void fit_to_window() {
    if (!controller_ || !window_) return;
    RECT bounds;
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case kDrainMessage:
        self->queue_.drain();
        return 0;
      case WM_SIZE:
        self->fit_to_window();
        return 0;
      case WM_CLOSE:
        // The player's close (and the session's end): the page settles first.
        self->close();
        return 0;
      case WM_TIMER:
        if (wparam == kSettleBoundTimer) {
          self->on_settle_bound();
        } else if (wparam == kUnsettledTimer) {
          std::fprintf(stderr, "corvana-dadir: the window closed before the page had settled within %u ms, and the "
                               "page did not say what was unwritten\n", kSettleBoundMs);
          self->end_close();
        }
        return 0;
      case WM_DESTROY:
        self->close_webview();
        self->window_ = nullptr;
        self->queue_.attach(nullptr);
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void close_webview() {
    release(webview_);
    if (controller_) controller_->Close();
    release(controller_);
    release(environment_);
  }

  int finish(int code) {
    events_.attach(nullptr);
    close_webview();
    return code;
  }

  UiQueue queue_;
  WebMessageEventSink events_;
  std::optional<PageOrigins> origins_;
  std::optional<WebMessageBridge> bridge_;
  AssetTable assets_{};
  std::string entry_;
  HMODULE loader_ = nullptr;
  CreateEnvironmentFn create_environment_ = nullptr;
  HWND window_ = nullptr;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* webview_ = nullptr;
  int exit_code_ = 0;
  bool closing_ = false;
};

}  // namespace

Expected<std::unique_ptr<Shell>> create_platform_shell(int&, char**&) {
  // WebView2 and the file dialog want a single-threaded apartment on the window's thread.
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(initialized)) {
    return Expected<std::unique_ptr<Shell>>::failure("COM could not be initialized (" + hresult_text(initialized) +
                                                      ")");
  }
  return std::unique_ptr<Shell>(std::make_unique<Win32Shell>());
}

}  // namespace corvana_arena_client_lib
