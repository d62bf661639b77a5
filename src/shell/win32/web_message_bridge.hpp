#pragma once

// The command and event bridge over WebView2's web messages, apart from WebView2 itself so that it
// runs under test without a web view. WebView2 has no reply to a message, so a call carries an id:
//   page → shell  {"id": 7, "command": "...", "args": {...}}      (chrome.webview.postMessage)
//   shell → page  {"kind":"reply","id":7,"ok":true,"value":...}   (PostWebMessageAsJson)
//                 {"kind":"reply","id":7,"ok":false,"error":"..."}
//                 {"kind":"event","event":"...","payload":...}
// ui/capture/backend.ts is the page's side.

#include "core/command_table.hpp"
#include "shell/page_origin.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

class WebMessageBridge {
 public:
  // Hands a job to the window's thread; jobs run there in the order they were posted, whichever
  // thread posted them.
  using RunOnUi = std::function<void(std::function<void()>)>;
  // Sends one JSON message to the page (PostWebMessageAsJson); called on the window's thread only.
  using PostToPage = std::function<void(const std::string& json)>;

  WebMessageBridge(const CommandTable& commands, const PageOrigins& origins, RunOnUi run_on_ui, PostToPage post);

  // One web message: `source` is the address of the document that sent it, `json_text` the
  // message as JSON. Called on the window's thread. Every call with an id is answered, through
  // the queue, after the events emitted while it ran; a message without an id is dropped.
  void on_message(std::string_view source, std::string_view json_text) const;

  // The event bridge's message, posted through the same queue as the replies.
  void emit(std::string_view event, const boost::json::value& payload) const;

 private:
  void answer(const boost::json::value& id, const CommandOutcome& outcome) const;

  const CommandTable& commands_;
  const PageOrigins& origins_;
  RunOnUi run_on_ui_;
  PostToPage post_;
};

// The bridge as the shell's event sink; events emitted before the bridge exists are dropped, as
// no page could receive them.
class WebMessageEventSink final : public EventSink {
 public:
  void attach(const WebMessageBridge* bridge) { bridge_ = bridge; }
  void emit(std::string_view event, const boost::json::value& payload) override {
    if (const WebMessageBridge* bridge = bridge_.load()) bridge->emit(event, payload);
  }

 private:
  std::atomic<const WebMessageBridge*> bridge_{nullptr};
};

}  // namespace corvana_arena_client_lib
