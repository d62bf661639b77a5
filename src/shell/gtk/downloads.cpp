/*
 * Routes the web context's downloads into the capture folder. One target, made at setup, is handed
 * to each download as it starts; its signals then choose the destination and report the outcome on
 * stderr.
 */
#include "shell/gtk/downloads.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace corvana_arena_client_lib {

namespace {

struct DownloadTarget {
  std::filesystem::path directory;
};

// Returning TRUE tells WebKit the destination has been dealt with, also after a cancel. The folder
// is created on demand, and one that already exists is no error. A null suggestion ends up as the
// default capture name.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer target_ptr) {
  const auto* target = static_cast<const DownloadTarget*>(target_ptr);
  std::error_code error;
  std::filesystem::create_directories(target->directory, error);
  if (error) {
    std::cerr << "capture: cannot create " << target->directory << ": " << error.message() << '\n';
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::filesystem::path destination = target->directory / capture_file_name(suggested ? suggested : "");
  // GLib converts only absolute paths, so a relative capture folder yields null here and the
  // download is cancelled.
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
  if (const gchar* uri = webkit_download_get_destination(download)) {
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (path) std::cerr << "capture: saved " << path << '\n';
    // g_free accepts null, so a failed conversion needs no branch of its own.
    g_free(path);
  }
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  std::cerr << "capture: download failed: " << (error ? error->message : "unknown error") << '\n';
}

// The handlers only borrow `target`; the context owns it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer target) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), target);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

// The environment variable is read once, here, so the folder stays fixed for the context's
// lifetime.
void save_captures_of(WebKitWebContext* context, const std::filesystem::path& data_dir) {
  // The target lives as long as the context: the app has one for its whole run.
  auto* target = new DownloadTarget{capture_directory(data_dir, std::getenv("CORVANA_CAPTURE_DIR"))};
  // Attaching the target to the context makes GLib delete it when the context is finalised; the
  // handler below gets the same raw pointer and must not free it.
  g_object_set_data_full(G_OBJECT(context), "corvana-download-target", target,
                         +[](gpointer data) { delete static_cast<DownloadTarget*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), target);
}

}  // namespace corvana_arena_client_lib
