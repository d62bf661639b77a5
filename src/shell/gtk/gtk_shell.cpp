// The Linux shell: GTK 3 window, WebKitGTK 4.1 web view, app:// asset scheme, command bridge
// (script message handler with replies), event bridge (DOM events dispatched in the page),
// folder dialog and WebDriver automation. The bridge answers only the app's own page, and the
// view loads nothing else (page_origin.hpp).

#include "shell/assets.hpp"
#include "shell/page_origin.hpp"
#include "shell/shell.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/snapshot.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvana_arena_client_lib {

namespace json = boost::json;

namespace {

constexpr const char* kBridgeName = "corvana";
constexpr const char* kAppOrigin = "app://localhost/";

// JSON text as a JavaScript expression: JSON is one, apart from U+2028/U+2029 in old engines.
std::string js_literal(const json::value& value) {
  std::string text = json::serialize(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Hands work to the main loop from any thread, the main thread included, and runs it there in
// the order it was posted. Events and command answers all go through it: an event emitted on the
// main thread cannot overtake one a watcher thread posted before it, and a command's answer comes
// after the events emitted while it ran.
class MainLoopQueue {
 public:
  void post(std::function<void()> job) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (!schedule) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainLoopQueue::drain, this, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<MainLoopQueue*>(self_ptr);
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(self->mutex_);
      jobs.swap(self->jobs_);
      self->scheduled_ = false;
    }
    for (auto& job : jobs) job();
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

class GtkEventSink final : public EventSink {
 public:
  explicit GtkEventSink(MainLoopQueue& queue) : queue_(queue) {}
  void attach(WebKitWebView* view) { view_ = view; }

  void emit(std::string_view event, const json::value& payload) override {
    json::object detail{{"event", event}, {"payload", payload}};
    auto script = std::make_shared<const std::string>("window.dispatchEvent(new CustomEvent(\"corvana:event\", {detail: " +
                                                      js_literal(detail) + "}));");
    // The view is touched only on the main thread.
    queue_.post([this, script] {
      if (WebKitWebView* view = view_) {
        webkit_web_view_evaluate_javascript(view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  MainLoopQueue& queue_;
  WebKitWebView* view_ = nullptr;  // set and read on the main thread only
};

std::optional<std::string> pick_folder() {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<std::string> picked;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return picked;
}

// The call's reply, answered on the main thread whichever thread the command finishes on.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  static void answer(PendingReply* pending, const CommandOutcome& outcome) {
    if (outcome.ok) {
      const std::string text = json::serialize(outcome.value);
      JSCValue* value = jsc_value_new_from_json(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, outcome.error.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
  }
};

class GtkShell final : public Shell {
 public:
  EventSink& events() override { return events_; }
  DirectoryPicker directory_picker() override { return pick_folder; }
  void quit() override {
    // The window is closed by run() once the loop has stopped: work posted before this (a
    // command's answer) still runs.
    queue_.post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void close() override {
    queue_.post([this] { begin_close(); });
  }

  int run(const AppConfig& config, const CommandTable& commands, const LaunchOptions& launch,
          const std::filesystem::path& data_dir) override {
    commands_ = &commands;
    origins_.emplace(launch.dev_url);
    assets_ = embedded_assets();
    started_ = std::chrono::steady_clock::now();

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
        (data_dir / "webview-cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, "app", &GtkShell::on_app_request, this, nullptr);
    save_captures_of(context, data_dir);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::corvana", G_CALLBACK(&GtkShell::on_command),
                     this);

    if (launch.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "is-controlled-by-automation", launch.automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    events_.attach(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, config.window.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window_), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.window.width, config.window.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShell*>(self)->window_ = nullptr;
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    // The close button (and the session's end, through the window manager): the page settles
    // its writes first.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkShell*>(self)->begin_close();
                       return TRUE;
                     }),
                     this);
    // A close of the page itself (its own window.close(), or the automation's): its page is
    // already being torn down, so there is nothing left to ask it.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       gtk_widget_destroy(static_cast<GtkShell*>(self)->window_);
                     }),
                     this);
    // The session's end as the system says it (logind's SIGTERM, a hang-up) and Ctrl+C.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->begin_close();
        return G_SOURCE_CONTINUE;
      }, this));
    }

    if (launch.screenshot) {
      snapshot_ = std::make_unique<FirstRenderSnapshot>(view_, *launch.screenshot, started_);
    }

    std::string entry = launch.dev_url ? *launch.dev_url : std::string(kAppOrigin) + config.window.url;
    if (!launch.query.empty()) entry += "?" + launch.query;
    webkit_web_view_load_uri(view_, entry.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    gtk_main();
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    if (bound_source_ != 0) g_source_remove(bound_source_);
    bound_source_ = 0;
    if (window_) gtk_widget_destroy(window_);  // the loop was stopped by quit() or a close
    events_.attach(nullptr);
    g_object_unref(context);
    return 0;
  }

 private:
  // The close step, on the main thread: the page settles, then the loop ends. The bound ends it
  // too, after asking the page what it has not written (a page that does not answer that either
  // is said to have lost what it had pending).
  void begin_close() {
    if (closing_) return;
    closing_ = true;
    if (view_ == nullptr || window_ == nullptr) {
      end_close();
      return;
    }
    webkit_web_view_call_async_javascript_function(view_, kPageSettleScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &GtkShell::on_page_settled, this);
    bound_source_ = g_timeout_add(static_cast<guint>(kPageSettleBound.count()), &GtkShell::on_settle_bound, this);
  }

  static void on_page_settled(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
      // The page's own settling failed or the page is gone: nothing more can be done for it.
      std::fprintf(stderr, "corvana-dadir: the page could not settle before the window closed: %s\n", error->message);
      g_error_free(error);
    }
    if (self->bound_source_ == 0) return;  // the bound has already ended the close
    g_source_remove(self->bound_source_);
    self->bound_source_ = 0;
    self->end_close();
  }

  static gboolean on_settle_bound(gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->bound_source_ = 0;
    // A page busy with a long write still answers this at once; a hung one does not.
    auto* asked = new bool(false);
    webkit_web_view_evaluate_javascript(
        self->view_, kPageUnsettledScript, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* answered = static_cast<bool*>(data);
          if (*answered) {  // the short wait below has already closed the window
            delete answered;
            return;
          }
          *answered = true;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::string names = "unknown";
          if (value) {
            if (jsc_value_is_string(value)) {
              gchar* text = jsc_value_to_string(value);
              names = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          std::fprintf(stderr,
                       "corvana-dadir: the window closed before the page had settled within %lld ms; still unwritten: %s\n",
                       static_cast<long long>(kPageSettleBound.count()), names.c_str());
        },
        asked);
    self->unsettled_answer_ = asked;
    g_timeout_add(250, +[](gpointer self_ptr) -> gboolean {
      auto* self = static_cast<GtkShell*>(self_ptr);
      bool* answered = self->unsettled_answer_;
      self->unsettled_answer_ = nullptr;
      if (answered && !*answered) {
        *answered = true;  // its answer, should it still come, is dropped (and frees the flag)
        std::fprintf(stderr,
                     "corvana-dadir: the window closed before the page had settled within %lld ms, and the page did not "
                     "say what it had pending: its unfinished writes may be lost\n",
                     static_cast<long long>(kPageSettleBound.count()));
      } else {
        delete answered;
      }
      self->end_close();
      return G_SOURCE_REMOVE;
    }, self);
    return G_SOURCE_REMOVE;
  }

  void end_close() {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(self->assets_, path ? path : "/");
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the app", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Navigations of the page and its frames, and new windows: only to the app's own pages. A link
  // elsewhere is not opened (neither here nor in a browser): the app has none.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<GtkShell*>(self_ptr);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (self->origins_->may_load(target)) return FALSE;
    const std::string origin = origin_of(target);
    std::fprintf(stderr, "corvana-dadir: refused to load a page of %s: only the app's own pages are shown\n",
                 origin.empty() ? "no origin" : origin.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // {command, args} from the page's `postMessage`; answered through the reply, never dropped.
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    // Only the app's own page drives the backend; the view should show no other, and a message
    // from one is refused all the same.
    const char* page = webkit_web_view_get_uri(self->view_);
    if (!self->origins_->is_app_page(page ? page : "")) {
      const std::string origin = origin_of(page ? page : "");
      std::fprintf(stderr, "corvana-dadir: refused a command from a page of %s\n",
                   origin.empty() ? "no origin" : origin.c_str());
      PendingReply::answer(pending, CommandOutcome::failure("Commands are answered only for the app's own page."));
      return TRUE;
    }
    gchar* text = jsc_value_to_json(message, 0);
    boost::system::error_code ec;
    json::value call = json::parse(text ? text : "", ec);
    g_free(text);
    const json::object* object = (!ec && call.is_object()) ? &call.get_object() : nullptr;
    const json::value* command = object ? object->if_contains("command") : nullptr;
    if (!command || !command->is_string()) {
      PendingReply::answer(pending, CommandOutcome::failure("A command call needs {command, args}."));
      return TRUE;
    }
    const json::value* args = object->if_contains("args");
    static const json::object kNoArgs;
    const json::object& arguments = (args && args->is_object()) ? args->get_object() : kNoArgs;
    self->commands_->dispatch(command->get_string(), arguments, [self, pending](CommandOutcome outcome) {
      auto answered = std::make_shared<const CommandOutcome>(std::move(outcome));
      self->queue_.post([pending, answered] { PendingReply::answer(pending, *answered); });
    });
    return TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app_config().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(app_config().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<GtkShell*>(self)->view_;
                     }),
                     self_ptr);
  }

  MainLoopQueue queue_;
  GtkEventSink events_{queue_};
  const CommandTable* commands_ = nullptr;
  std::optional<PageOrigins> origins_;
  AssetTable assets_{};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<FirstRenderSnapshot> snapshot_;
  bool closing_ = false;
  guint bound_source_ = 0;
  bool* unsettled_answer_ = nullptr;  // shared with the pending question at the bound
  std::vector<guint> signal_sources_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

Expected<std::unique_ptr<Shell>> create_platform_shell(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    return Expected<std::unique_ptr<Shell>>::failure("cannot open display: " +
                                                      std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : ""));
  }
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>());
}

}  // namespace corvana_arena_client_lib
