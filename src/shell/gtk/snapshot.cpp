/*
 * Measures how long the program takes to show its first page and saves that page as a PNG. The
 * work is a chain of callbacks on one object: the load signal starts a script in the page, the
 * script's completion triggers the timing report and the snapshot request, and the finished
 * snapshot is written to disk. The object travels along as plain user data, so it has to stay
 * alive until the last callback has run. Results and failures go to standard error.
 */
#include "shell/gtk/snapshot.hpp"

#include <cairo.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace corvana_arena_client_lib {

namespace {
// Resolves once the UI has put something into its root element and the result has been painted.
constexpr const char* kWaitForFirstScreen = R"js(
  for (let i = 0; i < 600; i++) {
    const root = document.getElementById("root");
    if (root && root.childElementCount > 0) break;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  // Where the page's time went, in ms since its navigation began: for finding start-up costs.
  const nav = performance.getEntriesByType("navigation")[0];
  const parts = nav ? ["response " + nav.responseEnd, "interactive " + nav.domInteractive,
    "content loaded " + nav.domContentLoadedEventEnd, "load " + nav.loadEventEnd] : [];
  for (const mark of performance.getEntriesByType("mark")) parts.push(mark.name + " " + mark.startTime);
  parts.push("painted " + performance.now());
  return parts.map((part) => part.replace(/(\d+)\.\d+/, "$1")).join(", ");
)js";

// Milliseconds since this process was started (exec and dynamic linking included), from the
// kernel's start time of the process; falls back to the time since `since`.
double elapsed_ms(std::chrono::steady_clock::time_point since) {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself contain spaces or ")", so the last ")"
  // marks its end. For "42 (a) b) S 1" the text two characters further on starts at "S", which is
  // field 3.
  const auto after_name = text.rfind(')');
  timespec boot{};
  // The boot clock keeps counting during suspend, as the kernel's start time does; CLOCK_MONOTONIC
  // would fall behind after a sleep.
  if (after_name != std::string::npos && clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    // Field 22 of the stat line is the start time in clock ticks since boot; "state" is field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) {
        // At 100 ticks per second a field of 12345 becomes 123450 ms since boot.
        const double started_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        return boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6 - started_ms;
      }
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

FirstRenderSnapshot::FirstRenderSnapshot(WebKitWebView* view, std::filesystem::path output,
                                         std::chrono::steady_clock::time_point started)
    : view_(view), output_(std::move(output)), started_(started) {
  // The id is kept for the destructor to disconnect. The view is held without a reference of its
  // own, so it must still exist at that point.
  handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&FirstRenderSnapshot::on_load_changed), this);
}

FirstRenderSnapshot::~FirstRenderSnapshot() {
  if (handler_) g_signal_handler_disconnect(view_, handler_);
}

void FirstRenderSnapshot::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<FirstRenderSnapshot*>(self_ptr);
  if (self->done_) return;
  if (event == WEBKIT_LOAD_COMMITTED) self->committed_ms_ = elapsed_ms(self->started_);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Set before the script starts, so a reload or later navigation neither begins a second snapshot
  // nor changes the recorded times.
  self->done_ = true;
  self->loaded_ms_ = elapsed_ms(self->started_);
  // The script runs as the body of an async function, which is what permits its await and return;
  // -1 means the text is null-terminated.
  webkit_web_view_call_async_javascript_function(view, kWaitForFirstScreen, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &FirstRenderSnapshot::on_rendered, self);
}

// A failed script is reported but does not end the chain: the snapshot is still requested. The
// script stops polling after 600 waits of 25 ms, about 15 seconds, so a page that stays empty is
// captured too.
void FirstRenderSnapshot::on_rendered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<FirstRenderSnapshot*>(self_ptr);
  GError* error = nullptr;
  std::string timings;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      timings = text;
      g_free(text);
    }
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "corvana-dadir: waiting for the first screen failed: %s\n", error->message);
    g_error_free(error);
  }
  // Taken before the snapshot is requested, so capturing and PNG encoding do not count towards the
  // reported time.
  std::fprintf(stderr, "corvana-dadir: first page rendered %.0f ms after start (page committed at %.0f ms, loaded at %.0f ms)\n",
               elapsed_ms(self->started_), self->committed_ms_, self->loaded_ms_);
  if (!timings.empty()) std::fprintf(stderr, "corvana-dadir: page timings (ms since navigation): %s\n", timings.c_str());
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, &FirstRenderSnapshot::on_snapshot, self);
}

void FirstRenderSnapshot::on_snapshot(GObject* view, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<FirstRenderSnapshot*>(self_ptr);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    std::fprintf(stderr, "corvana-dadir: screenshot failed: %s\n", error->message);
    g_error_free(error);
    return;
  }
  std::error_code ec;
  // The error code is not examined because a folder that could not be created shows up as a failed
  // PNG write below.
  std::filesystem::create_directories(self->output_.parent_path(), ec);
  const auto status = cairo_surface_write_to_png(surface, self->output_.c_str());
  cairo_surface_destroy(surface);
  if (status == CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "corvana-dadir: screenshot of the window written to %s\n", self->output_.c_str());
  } else {
    std::fprintf(stderr, "corvana-dadir: cannot write %s: %s\n", self->output_.c_str(), cairo_status_to_string(status));
  }
}

}  // namespace corvana_arena_client_lib
