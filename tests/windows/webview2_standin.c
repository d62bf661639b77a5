/* A stand-in for WebView2Loader.dll and the web view behind it, for testing the Windows shell
 * under Wine, where the WebView2 runtime cannot run. Placed beside a test copy of
 * corvana-dadir.exe, it answers the few COM interfaces the shell uses and plays one scripted
 * session against it, asynchronously on the window's thread as WebView2 does:
 *   the environment (checking the options' app:// registration), the controller for the window,
 *   the navigation to the entry page and one to another origin, app:// requests, four web
 *   messages (a command, one from another page, an unknown command, the folder dialog, cancelled)
 *   and the window's close, in which the page settles its writes before the window goes.
 * With CORVANA_STANDIN_SESSION=update the page instead plays the update gate's part: it checks
 * for an update, downloads and installs the one found, and closes the window when there is none
 * or a step fails (an install that succeeds ends the app itself).
 * Every step is written as one line to the file named by CORVANA_STANDIN_LOG ("{pid}" in it
 * becomes the process id, for a test that sees one app start another); the test checks the
 * lines. Objects are static and live for the process, so AddRef and Release only count. */

#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <objbase.h>

#include "WebView2.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Plays the browser's side of a session and logs what the shell does. The loader's exports fill
   the vtables, then each step is queued with later() and run by a timer on the window's thread:
   environment, controller, navigation, then the page's calls. The shell's handlers are kept in
   static variables when it registers them, and the script invokes them directly with static
   argument objects. What the shell posts back reaches on_posted, which picks the next step from
   the id of the answered call, so a missing reply halts the session. */
static FILE* log_file;

static void log_line(const char* format, ...) {
  /* The file is opened by the first line logged. If that fails the line is dropped and the next
     call tries again. */
  if (!log_file) {
    const char* given = getenv("CORVANA_STANDIN_LOG");
    char path[4096];
    snprintf(path, sizeof path, "%s", given && *given ? given : "standin.log");
    char* pid = strstr(path, "{pid}");
    if (pid) {
      /* The text after the marker is copied away first, because the process id is printed over the
         place where it stands. The marker has 5 characters: in process 42, "log-{pid}.txt" becomes
         "log-42.txt". */
      char rest[4096];
      snprintf(rest, sizeof rest, "%s", pid + 5);
      snprintf(pid, sizeof path - (size_t)(pid - path), "%lu%s", (unsigned long)GetCurrentProcessId(), rest);
    }
    /* Append mode lets several processes or runs add to one file without erasing earlier lines. */
    log_file = fopen(path, "ab");
    if (!log_file) return;
  }
  va_list args;
  va_start(args, format);
  vfprintf(log_file, format, args);
  va_end(args);
  fputc('\n', log_file);
  /* Flushed line by line, so the log is complete up to the last step even if the process ends
     abruptly. */
  fflush(log_file);
}

static char* narrow(const wchar_t* text) {
  /* Eight buffers are used in turn, so a result stays valid until the eighth call after it and
     several can appear in one log call. Callers must not free them, and must copy what they keep
     longer. A null text gives an empty string. */
  static char buffer[8][65536];
  static int next;
  char* out = buffer[next++ % 8];
  out[0] = 0;
  if (text) WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)sizeof buffer[0], NULL, NULL);
  return out;
}

static LPWSTR co_string(const char* text) {
  /* A length of -1 makes the count include the closing zero, so the size serves for both the
     allocation and the second conversion. */
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  /* Strings handed out through COM belong to the receiver, who frees them with CoTaskMemFree;
     hence this allocator and not malloc. */
  LPWSTR out = (LPWSTR)CoTaskMemAlloc(size * sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
  return out;
}

/* Every slot of a vtable not set by name answers E_NOTIMPL (the x64 calling convention lets one
 * function stand for any signature). */
static HRESULT STDMETHODCALLTYPE not_implemented(void) { return E_NOTIMPL; }
/* Any interface id is answered with the same object, so a caller asking for a newer interface gets
   the same vtable. */
static HRESULT STDMETHODCALLTYPE query_self(void* self, REFIID riid, void** out) {
  (void)riid;
  *out = self;
  return S_OK;
}
/* Nothing is counted: the constant 1 tells callers the object is still alive, which holds because
   these objects are static. */
static ULONG STDMETHODCALLTYPE static_ref(void* self) {
  (void)self;
  return 1;
}
/* Overwrites the whole table, so it must run before slots are set by name. The first three slots
   are those of IUnknown in their fixed order: QueryInterface, AddRef, Release. */
static void fill_vtable(void* vtable, size_t size) {
  void** slots = (void**)vtable;
  for (size_t i = 0; i < size / sizeof(void*); ++i) slots[i] = (void*)not_implemented;
  slots[0] = (void*)query_self;
  slots[1] = (void*)static_ref;
  slots[2] = (void*)static_ref;
}
/* Takes the table itself, not a pointer to it, so that sizeof gives the full size of its type. */
#define FILL(vtable) fill_vtable(&(vtable), sizeof(vtable))

/* The scripted session's state. */
static HWND window;
/* Set by webview_navigate from the address the shell opens, then used as the source of the page's
   own messages. */
static char entry_uri[4096];
/* This handler and the controller's are referenced when the shell passes them in and released once
   they have been invoked. The three event handlers below are referenced at registration and kept. */
static ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_handler;
static ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controller_handler;
static ICoreWebView2WebResourceRequestedEventHandler* resource_handler;
static ICoreWebView2WebMessageReceivedEventHandler* message_handler;
static ICoreWebView2NavigationStartingEventHandler* navigation_handler;
/* Set when the shell adds its filter; load_entry_page refuses to go on without it. */
static int filter_added;

typedef void (*Step)(void);
/* Steps wait here first in, first out. Each later() adds one step and one timer, and whichever
   timer fires takes the oldest step, so the order is that of the calls to later(). */
static Step pending_steps[16];
static int pending_count;
/* Runs `step` from the window thread's message loop, as WebView2 calls back. */
static void CALLBACK timer_fired(HWND hwnd, UINT message, UINT_PTR id, DWORD time) {
  (void)hwnd, (void)message, (void)time;
  /* SetTimer repeats until it is stopped, so the timer is killed on its first tick and each step
     runs once. */
  KillTimer(NULL, id);
  if (pending_count == 0) return;
  Step step = pending_steps[0];
  /* The step leaves the queue before it runs, since it may queue another step or end up in a
     nested message loop whose timers enter this function again. */
  memmove(pending_steps, pending_steps + 1, (size_t)(--pending_count) * sizeof(Step));
  step();
}
static void later(Step step) {
  pending_steps[pending_count++] = step;
  /* Without a window the system picks the timer's id and calls back from the message loop of the
     calling thread, so later() has to be called on a thread that pumps messages. */
  SetTimer(NULL, 0, 1, timer_fired);
}

/* ---- web resource requests and responses ---- */

typedef struct {
  /* The vtable pointer comes first, as COM's object layout requires; that is what lets a Response
     pointer be cast to the interface pointer and back. The other objects here are laid out the
     same way. */
  ICoreWebView2WebResourceResponseVtbl* lpVtbl;
  int status;
  char reason[64];
  char headers[1024];
  /* Counts the whole body, while body_start keeps at most its first 15 bytes for the log. */
  unsigned long body_size;
  char body_start[32];
} Response;
static ICoreWebView2WebResourceResponseVtbl response_vtbl;
/* Slots are handed out in order and not reused, so 16 is the limit for the whole process. */
static Response responses[16];
static int response_count;

typedef struct {
  ICoreWebView2WebResourceRequestVtbl* lpVtbl;
  const char* uri;
  const char* method;
} Request;
static ICoreWebView2WebResourceRequestVtbl request_vtbl;
static Request request;

static HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
  *uri = co_string(((Request*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_get_method(ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
  *method = co_string(((Request*)self)->method);
  return S_OK;
}

typedef struct {
  ICoreWebView2WebResourceRequestedEventArgsVtbl* lpVtbl;
  /* Stays NULL unless the handler calls put_Response, which is how an unanswered request is
     recognised. */
  Response* response;
} ResourceArgs;
static ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_vtbl;
static ResourceArgs resource_args;

static HRESULT STDMETHODCALLTYPE resource_args_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                           ICoreWebView2WebResourceRequest** out) {
  (void)self;
  *out = (ICoreWebView2WebResourceRequest*)&request;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                            ICoreWebView2WebResourceResponse* response) {
  ((ResourceArgs*)self)->response = (Response*)response;
  return S_OK;
}

/* Calls the shell's handler directly and reads its answer as soon as it returns, so the response
   must be set within the call. One static request and one static argument object are enough
   because requests do not overlap. */
static void request_resource(const char* uri, const char* method) {
  request.uri = uri;
  request.method = method;
  resource_args.response = NULL;
  ICoreWebView2WebResourceRequestedEventHandler_Invoke(resource_handler, NULL,
                                                       (ICoreWebView2WebResourceRequestedEventArgs*)&resource_args);
  const Response* answer = resource_args.response;
  if (!answer) {
    log_line("resource %s %s: no response", method, uri);
    return;
  }
  /* Headers on one line: "Content-Type: text/html|Cache-Control: no-cache|" */
  char headers[1024];
  /* Carriage returns are dropped and each line feed becomes a bar, which keeps one log line per
     request. The loop stops one short of the buffer's size to leave room for the closing zero. */
  size_t n = 0;
  for (const char* c = answer->headers; *c && n + 1 < sizeof headers; ++c) {
    if (*c == '\r') continue;
    headers[n++] = *c == '\n' ? '|' : *c;
  }
  headers[n] = 0;
  log_line("resource %s %s: %d %s; %s bytes=%lu start=%s", method, uri, answer->status, answer->reason, headers,
           answer->body_size, answer->body_start);
}

/* ---- navigation ---- */

typedef struct {
  ICoreWebView2NavigationStartingEventArgsVtbl* lpVtbl;
  const char* uri;
  BOOL cancel;
} NavigationArgs;
static ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtbl;
static NavigationArgs navigation_args;

static HRESULT STDMETHODCALLTYPE navigation_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
  *uri = co_string(((NavigationArgs*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
  ((NavigationArgs*)self)->cancel = cancel;
  return S_OK;
}

/* Asks the shell's handler and logs its verdict; no page is loaded. The cancel flag is reset first
   so that an earlier refusal does not carry over, and without a handler the navigation is logged
   as allowed. */
static void navigate(const char* uri) {
  navigation_args.uri = uri;
  navigation_args.cancel = FALSE;
  if (navigation_handler) {
    ICoreWebView2NavigationStartingEventHandler_Invoke(navigation_handler, NULL,
                                                       (ICoreWebView2NavigationStartingEventArgs*)&navigation_args);
  }
  log_line("navigation %s: %s", uri, navigation_args.cancel ? "cancelled" : "allowed");
}

/* ---- web messages ---- */

typedef struct {
  ICoreWebView2WebMessageReceivedEventArgsVtbl* lpVtbl;
  const char* source;
  const char* json;
} MessageArgs;
static ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtbl;
static MessageArgs message_args;

static HRESULT STDMETHODCALLTYPE message_get_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_string(((MessageArgs*)self)->source);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_get_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_string(((MessageArgs*)self)->json);
  return S_OK;
}

static void send_message(const char* source, const char* json) {
  message_args.source = source;
  message_args.json = json;
  /* Logged before the handler runs, so the message stands in the log above whatever the shell does
     in answer. */
  log_line("message from %s: %s", source, json);
  ICoreWebView2WebMessageReceivedEventHandler_Invoke(message_handler, NULL,
                                                     (ICoreWebView2WebMessageReceivedEventArgs*)&message_args);
}

static void send_command(void) {
  send_message(entry_uri, "{\"id\":1,\"command\":\"get_source_watcher_state\",\"args\":{}}");
}
/* The script goes on only after a reply to id 2, so the shell has to refuse this page with an
   answer rather than with silence. */
static void send_from_other_page(void) {
  send_message("https://example.com/", "{\"id\":2,\"command\":\"get_source_watcher_state\",\"args\":{}}");
}
static void send_unknown_command(void) {
  send_message(entry_uri, "{\"id\":3,\"command\":\"no_such_command\",\"args\":{}}");
}
/* The folder dialog runs its own message loop on the window's thread; the stand-in's timers still
 * fire there, so it can find the dialog and press Cancel as a player would. */
static BOOL CALLBACK find_dialog(HWND candidate, LPARAM found) {
  wchar_t class_name[16];
  /* #32770 is the system's window class for dialogs. Returning FALSE ends the enumeration at the
     first visible one. */
  if (IsWindowVisible(candidate) && GetClassNameW(candidate, class_name, 16) && wcscmp(class_name, L"#32770") == 0) {
    *(HWND*)found = candidate;
    return FALSE;
  }
  return TRUE;
}
static void cancel_folder_dialog(void) {
  static int tries;
  HWND dialog = NULL;
  EnumThreadWindows(GetCurrentThreadId(), find_dialog, (LPARAM)&dialog);
  if (!dialog) {
    /* The dialog may not be up yet, so the search is queued again after each miss. The 1000th miss
       logs a line and stops looking. */
    if (++tries < 1000) {
      later(cancel_folder_dialog);
    } else {
      log_line("no folder dialog");
    }
    return;
  }
  log_line("folder dialog cancelled");
  /* The same message a click on Cancel sends. It is posted, so this step returns before the dialog
     handles it. */
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}
static void send_pick_directory(void) {
  /* Queued before the message is sent, because the call may stay inside the dialog's own loop
     until the dialog is closed. */
  later(cancel_folder_dialog);
  send_message(entry_uri, "{\"id\":4,\"command\":\"pick_directory\",\"args\":{}}");
}
/* Speech is there on Windows too: its argument check answers before any engine is started. */
static void send_speak_without_text(void) {
  send_message(entry_uri, "{\"id\":5,\"command\":\"plugin:tts|speak\",\"args\":{}}");
}
static void close_window(void) {
  log_line("close requested");
  /* Posted, not sent, so the step has returned to the message loop before the shell starts to
     close. */
  PostMessageW(window, WM_CLOSE, 0, 0);
}

/* The update gate's part: check, download, install, each once the previous one is answered. */
static char update_rid[32];
static void send_update_check(void) {
  send_message(entry_uri, "{\"id\":11,\"command\":\"plugin:updater|check\",\"args\":{\"timeout\":60000}}");
}
static void send_update_download(void) {
  /* Static because message_args still points at the text after this function returns. The rid goes
     in without quotes, as a JSON number. */
  static char json[128];
  snprintf(json, sizeof json, "{\"id\":12,\"command\":\"plugin:updater|download\",\"args\":{\"rid\":%s}}",
           update_rid);
  send_message(entry_uri, json);
}
static void send_update_install(void) {
  static char json[128];
  snprintf(json, sizeof json, "{\"id\":13,\"command\":\"plugin:updater|install\",\"args\":{\"rid\":%s}}",
           update_rid);
  send_message(entry_uri, json);
}
/* True for the exact value "update"; an unset variable or any other text selects the ordinary
   session. */
static int update_session(void) {
  const char* session = getenv("CORVANA_STANDIN_SESSION");
  return session && strcmp(session, "update") == 0;
}
static void on_update_posted(const char* json) {
  /* Replies are recognised by their text, which relies on the shell writing kind before id with no
     spaces. The comma after the number ends the match, so id 1 is not found in id 11. */
  if (strstr(json, "\"kind\":\"reply\",\"id\":11,")) {
    /* An ok answer without a rid means there is nothing to install, and the window is closed just
       as after a failure. */
    const char* rid = strstr(json, "\"rid\":");
    if (strstr(json, "\"ok\":true") && rid) {
      /* Skips the 6 characters of "rid": and reads digits up to the first other character, so
         "rid":7} stores "7". */
      snprintf(update_rid, sizeof update_rid, "%lu", strtoul(rid + 6, NULL, 10));
      later(send_update_download);
    } else {
      later(close_window);
    }
  }
  if (strstr(json, "\"kind\":\"reply\",\"id\":12,")) later(strstr(json, "\"ok\":true") ? send_update_install : close_window);
  /* Any answer to the install closes the window, whether it is ok or not. */
  if (strstr(json, "\"kind\":\"reply\",\"id\":13,")) later(close_window);
}

/* The page's side: the next step once the previous call is answered. */
static void on_posted(const char* json) {
  log_line("posted %s", json);
  if (update_session()) {
    on_update_posted(json);
    return;
  }
  /* Events have another kind, so they match none of these lines and are just logged. At most one
     id matches, so each reply queues one step. */
  if (strstr(json, "\"kind\":\"reply\",\"id\":1,")) later(send_from_other_page);
  if (strstr(json, "\"kind\":\"reply\",\"id\":2,")) later(send_unknown_command);
  if (strstr(json, "\"kind\":\"reply\",\"id\":3,")) later(send_pick_directory);
  if (strstr(json, "\"kind\":\"reply\",\"id\":4,")) later(send_speak_without_text);
  if (strstr(json, "\"kind\":\"reply\",\"id\":5,")) later(close_window);
}

/* ---- the web view ---- */

static ICoreWebView2Vtbl webview_vtbl;
static struct {
  ICoreWebView2Vtbl* lpVtbl;
} webview = {&webview_vtbl};

static void load_entry_page(void) {
  /* The shell must have added its filter and both handlers before it navigates. Otherwise one line
     is logged and no further step is queued, which ends the script here. */
  if (!filter_added || !resource_handler || !message_handler) {
    log_line("page not loaded: the shell did not add the app:// filter and both handlers before navigating");
    return;
  }
  /* The update session skips the second navigation and the resource requests and goes straight to
     the check. */
  if (update_session()) {
    navigate(entry_uri);
    later(send_update_check);
    return;
  }
  navigate(entry_uri);
  /* An address outside the app; the log shows whether the shell's handler cancelled it. */
  navigate("https://example.com/elsewhere");
  /* These requests run one after another within this step, each taking one response slot if the
     shell answers. They cover the entry page by both names, a query, a missing file, two ways of
     writing a parent folder and a refused method. */
  request_resource("app://localhost/index.html", "GET");
  request_resource("app://localhost/", "GET");
  request_resource("app://localhost/assets/app.js?v=2", "GET");
  request_resource("app://localhost/missing.css", "GET");
  request_resource("app://localhost/../index.html", "GET");
  request_resource("app://localhost/assets/%2e%2e/index.html", "GET");
  request_resource("app://localhost/index.html", "POST");
  later(send_command);
}

static HRESULT STDMETHODCALLTYPE webview_navigate(ICoreWebView2* self, LPCWSTR uri) {
  (void)self;
  /* Copied, because narrow's buffer will be reused while the address is needed for the whole
     session. */
  snprintf(entry_uri, sizeof entry_uri, "%s", narrow(uri));
  log_line("navigate %s", entry_uri);
  /* Loading waits for the message loop, so the shell's call to Navigate returns before any handler
     is invoked. */
  later(load_entry_page);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_filter(ICoreWebView2* self, LPCWSTR uri,
                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  (void)self;
  log_line("filter %s context=%d", narrow(uri), (int)context);
  /* The pattern is logged and not applied: request_resource calls the handler for whatever address
     the script names. */
  filter_added = 1;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_resource(ICoreWebView2* self,
                                                      ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) {
  (void)self;
  ICoreWebView2WebResourceRequestedEventHandler_AddRef(handler);
  resource_handler = handler;
  token->value = 1;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_message(ICoreWebView2* self,
                                                     ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) {
  (void)self;
  ICoreWebView2WebMessageReceivedEventHandler_AddRef(handler);
  message_handler = handler;
  token->value = 2;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_navigation(ICoreWebView2* self,
                                                        ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) {
  (void)self;
  ICoreWebView2NavigationStartingEventHandler_AddRef(handler);
  /* Registrations for the main page and for frames both end up here, and the one made last is the
     one navigate() asks. */
  navigation_handler = handler;
  token->value = 3;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_add_new_window(ICoreWebView2* self,
                                                        ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                        EventRegistrationToken* token) {
  (void)self, (void)handler;
  /* The handler is not kept, since the script opens no new window; success lets the shell carry on
     with its set-up. */
  token->value = 4;
  return S_OK;
}
/* The page's side of the close: it settles, then says so. */
static void page_settled(void) { send_message(entry_uri, "{\"kind\":\"settled\"}"); }
static HRESULT STDMETHODCALLTYPE webview_execute_script(ICoreWebView2* self, LPCWSTR script,
                                                        ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  (void)self;
  const char* text = narrow(script);
  /* The closing script is recognised by three fragments of its text. Changing any of them in the
     shell means changing them here, or the page will not report that it has settled. */
  if (strstr(text, "window.corvanaClose") && strstr(text, "close.settle()") && strstr(text, "kind: \"settled\"")) {
    log_line("page asked to settle");
    /* Queued, so the settled message arrives after ExecuteScript has returned, as it would from a
       real page. */
    later(page_settled);
  } else {
    log_line("script %.60s", text);
  }
  /* The completion handler is optional. It runs before this function returns and gets the JSON
     text null for any script. */
  if (handler) ICoreWebView2ExecuteScriptCompletedHandler_Invoke(handler, S_OK, L"null");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE webview_post_json(ICoreWebView2* self, LPCWSTR json) {
  (void)self;
  /* Replies lead to steps queued with later(), so a post from the shell does not call back into
     its message handler from within. */
  on_posted(narrow(json));
  return S_OK;
}

/* ---- the controller ---- */

static ICoreWebView2ControllerVtbl controller_vtbl;
static struct {
  ICoreWebView2ControllerVtbl* lpVtbl;
} controller = {&controller_vtbl};

static HRESULT STDMETHODCALLTYPE controller_get_webview(ICoreWebView2Controller* self, ICoreWebView2** out) {
  (void)self;
  *out = (ICoreWebView2*)&webview;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT bounds) {
  (void)self;
  /* Logs width and height, not the corners, so the line does not depend on where the area starts. */
  log_line("bounds %ldx%ld", bounds.right - bounds.left, bounds.bottom - bounds.top);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
  (void)self;
  log_line("controller closed");
  return S_OK;
}

static void complete_controller(void) {
  /* Runs from the message loop once the shell's create call has returned. The release afterwards
     balances the AddRef made when the handler was stored. */
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(controller_handler, S_OK,
                                                                   (ICoreWebView2Controller*)&controller);
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Release(controller_handler);
}

/* ---- the environment ---- */

static ICoreWebView2EnvironmentVtbl environment_vtbl;
static struct {
  ICoreWebView2EnvironmentVtbl* lpVtbl;
} environment = {&environment_vtbl};

static HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)self;
  wchar_t title[256];
  GetWindowTextW(parent, title, 256);
  RECT client;
  GetClientRect(parent, &client);
  /* Shows whether the window was already visible when the shell asked for its controller. */
  log_line("controller for window \"%s\" visible=%d", narrow(title), IsWindowVisible(parent) ? 1 : 0);
  /* The screen too: a window larger than the screen is made smaller by the system. */
  log_line("client %ldx%ld screen %dx%d", client.right - client.left, client.bottom - client.top,
           GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  /* Remembered so that close_window has a window to post WM_CLOSE to. */
  window = parent;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_AddRef(handler);
  controller_handler = handler;
  later(complete_controller);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment* self, IStream* content,
                                                             int status, LPCWSTR reason, LPCWSTR headers,
                                                             ICoreWebView2WebResourceResponse** out) {
  (void)self;
  /* With all slots taken the call fails before anything is written, and the shell gets an error
     instead of a response. */
  if (response_count == 16) return E_OUTOFMEMORY;
  Response* response = &responses[response_count++];
  response->lpVtbl = &response_vtbl;
  response->status = status;
  snprintf(response->reason, sizeof response->reason, "%s", narrow(reason));
  snprintf(response->headers, sizeof response->headers, "%s", narrow(headers));
  response->body_size = 0;
  response->body_start[0] = 0;
  /* A response may come without a body; it is then logged as 0 bytes with an empty start. */
  if (content) {
    char chunk[4096];
    ULONG read = 0;
    /* A stream may report its end with a success code, so the loop also stops when a read yields
       no bytes. */
    while (SUCCEEDED(IStream_Read(content, chunk, sizeof chunk, &read)) && read > 0) {
      if (response->body_size == 0) {
        /* Just the first chunk supplies the start. 15 bytes hold exactly "<!doctype html>", and
           body_start has room for the closing zero. */
        size_t keep = read < 15 ? read : 15;
        memcpy(response->body_start, chunk, keep);
        response->body_start[keep] = 0;
      }
      response->body_size += read;
    }
  }
  *out = (ICoreWebView2WebResourceResponse*)response;
  return S_OK;
}

static void complete_environment(void) {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(environment_handler, S_OK,
                                                                    (ICoreWebView2Environment*)&environment);
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Release(environment_handler);
}

static void set_up(void) {
  static int done;
  /* Both exports call this, in whichever order the shell uses them, so repeated calls must leave
     the tables alone. */
  if (done) return;
  done = 1;
  /* No slot of this table is set by name: the shell can hold and release a response, while its
     other methods answer E_NOTIMPL. */
  FILL(response_vtbl);
  FILL(request_vtbl);
  request_vtbl.get_Uri = request_get_uri;
  request_vtbl.get_Method = request_get_method;
  FILL(resource_args_vtbl);
  resource_args_vtbl.get_Request = resource_args_get_request;
  resource_args_vtbl.put_Response = resource_args_put_response;
  request.lpVtbl = &request_vtbl;
  resource_args.lpVtbl = &resource_args_vtbl;
  FILL(navigation_args_vtbl);
  navigation_args_vtbl.get_Uri = navigation_get_uri;
  navigation_args_vtbl.put_Cancel = navigation_put_cancel;
  navigation_args.lpVtbl = &navigation_args_vtbl;
  FILL(message_args_vtbl);
  message_args_vtbl.get_Source = message_get_source;
  message_args_vtbl.get_WebMessageAsJson = message_get_json;
  message_args.lpVtbl = &message_args_vtbl;
  FILL(webview_vtbl);
  webview_vtbl.Navigate = webview_navigate;
  webview_vtbl.AddWebResourceRequestedFilter = webview_add_filter;
  webview_vtbl.add_WebResourceRequested = webview_add_resource;
  webview_vtbl.add_WebMessageReceived = webview_add_message;
  webview_vtbl.add_NavigationStarting = webview_add_navigation;
  webview_vtbl.add_FrameNavigationStarting = webview_add_navigation;
  webview_vtbl.add_NewWindowRequested = webview_add_new_window;
  webview_vtbl.PostWebMessageAsJson = webview_post_json;
  webview_vtbl.ExecuteScript = webview_execute_script;
  FILL(controller_vtbl);
  controller_vtbl.get_CoreWebView2 = controller_get_webview;
  controller_vtbl.put_Bounds = controller_put_bounds;
  controller_vtbl.Close = controller_close;
  FILL(environment_vtbl);
  environment_vtbl.CreateCoreWebView2Controller = environment_create_controller;
  environment_vtbl.CreateWebResourceResponse = environment_create_response;
}

/* ---- the loader's exports ---- */

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder,
                                                                                          LPWSTR* version) {
  (void)folder;
  /* The tables are filled here too, since the shell may ask for the version before it creates the
     environment. */
  set_up();
  *version = co_string("120.0.0.0 stand-in");
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)folder;
  set_up();
  log_line("environment user data %s", narrow(user_data));
  LPWSTR target = NULL;
  /* Options may be absent, and the version is logged only if the getter succeeds. The string is
     ours to free. */
  if (options && SUCCEEDED(ICoreWebView2EnvironmentOptions_get_TargetCompatibleBrowserVersion(options, &target))) {
    log_line("minimum runtime %s", narrow(target));
    CoTaskMemFree(target);
  }
  ICoreWebView2EnvironmentOptions4* options4 = NULL;
  /* Custom schemes belong to the fourth options interface, so it has to be queried for. Missing
     options and a failed query both lead to the line that says there is no registration. */
  if (options && SUCCEEDED(ICoreWebView2EnvironmentOptions_QueryInterface(
                     options, &IID_ICoreWebView2EnvironmentOptions4, (void**)&options4))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = NULL;
    ICoreWebView2EnvironmentOptions4_GetCustomSchemeRegistrations(options4, &count, &schemes);
    for (UINT32 i = 0; i < count; ++i) {
      LPWSTR name = NULL;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 origins = 0;
      LPWSTR* allowed = NULL;
      ICoreWebView2CustomSchemeRegistration_get_SchemeName(schemes[i], &name);
      ICoreWebView2CustomSchemeRegistration_get_TreatAsSecure(schemes[i], &secure);
      ICoreWebView2CustomSchemeRegistration_get_HasAuthorityComponent(schemes[i], &authority);
      ICoreWebView2CustomSchemeRegistration_GetAllowedOrigins(schemes[i], &origins, &allowed);
      log_line("scheme %s secure=%d authority=%d allowed-origins=%u", narrow(name), secure ? 1 : 0,
               authority ? 1 : 0, origins);
      CoTaskMemFree(name);
      CoTaskMemFree(allowed);
      /* The caller owns what the getter returned: each registration is released here, and the
         array that held them is freed after the loop. */
      ICoreWebView2CustomSchemeRegistration_Release(schemes[i]);
    }
    CoTaskMemFree(schemes);
    ICoreWebView2EnvironmentOptions4_Release(options4);
  } else {
    log_line("no custom scheme registration");
  }
  /* The reference keeps the handler alive until complete_environment has invoked it, which happens
     from the message loop after this function has returned. */
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_AddRef(handler);
  environment_handler = handler;
  later(complete_environment);
  return S_OK;
}
