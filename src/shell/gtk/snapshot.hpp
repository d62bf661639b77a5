#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>

namespace corvana_arena_client_lib {

// Writes a PNG of the window's page once the UI has drawn its first screen (the root element has
// content and two frames have been painted), and reports the time from start-up to that moment.
class FirstRenderSnapshot {
 public:
  FirstRenderSnapshot(WebKitWebView* view, std::filesystem::path output, std::chrono::steady_clock::time_point started);
  ~FirstRenderSnapshot();
  FirstRenderSnapshot(const FirstRenderSnapshot&) = delete;
  FirstRenderSnapshot& operator=(const FirstRenderSnapshot&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_rendered(GObject* view, GAsyncResult* result, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);

  WebKitWebView* view_;
  std::filesystem::path output_;
  std::chrono::steady_clock::time_point started_;
  gulong handler_ = 0;
  bool done_ = false;
  double committed_ms_ = 0;
  double loaded_ms_ = 0;
};

}  // namespace corvana_arena_client_lib
