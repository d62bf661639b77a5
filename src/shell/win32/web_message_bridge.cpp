#include "shell/win32/web_message_bridge.hpp"

#include <cstdio>
#include <memory>

namespace corvana_arena_client_lib {

namespace json = boost::json;

WebMessageBridge::WebMessageBridge(const CommandTable& commands, const PageOrigins& origins, RunOnUi run_on_ui,
                                   PostToPage post)
    : commands_(commands), origins_(origins), run_on_ui_(std::move(run_on_ui)), post_(std::move(post)) {}

void WebMessageBridge::answer(const json::value& id, const CommandOutcome& outcome) const {
  json::object message{{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}};
  if (outcome.ok) {
    message["value"] = outcome.value;
  } else {
    message["error"] = outcome.error;
  }
  auto text = std::make_shared<const std::string>(json::serialize(message));
  // Through the queue even when answered at once: a reply never overtakes an event posted before it.
  run_on_ui_([post = post_, text] { post(*text); });
}

void WebMessageBridge::on_message(std::string_view source, std::string_view json_text) const {
  boost::system::error_code ec;
  json::value call = json::parse(json_text, ec);
  const json::object* object = (!ec && call.is_object()) ? &call.get_object() : nullptr;
  const json::value* id = object ? object->if_contains("id") : nullptr;
  // A message the page's bridge did not send: nothing could wait for its answer.
  if (!id || !(id->is_int64() || id->is_uint64() || id->is_double())) return;
  // Only the app's own page drives the backend; the view shows no other, and a message from one
  // is refused all the same.
  if (!origins_.is_app_page(source)) {
    const std::string origin = origin_of(source);
    std::fprintf(stderr, "corvana-dadir: refused a command from a page of %s\n",
                 origin.empty() ? "no origin" : origin.c_str());
    answer(*id, CommandOutcome::failure("Commands are answered only for the app's own page."));
    return;
  }
  const json::value* command = object->if_contains("command");
  if (!command || !command->is_string()) {
    answer(*id, CommandOutcome::failure("A command call needs {command, args}."));
    return;
  }
  const json::value* args = object->if_contains("args");
  static const json::object kNoArgs;
  const json::object& arguments = (args && args->is_object()) ? args->get_object() : kNoArgs;
  commands_.dispatch(command->get_string(), arguments,
                     [this, id = *id](CommandOutcome outcome) { answer(id, outcome); });
}

void WebMessageBridge::emit(std::string_view event, const json::value& payload) const {
  json::object message{{"kind", "event"}, {"event", event}, {"payload", payload}};
  auto text = std::make_shared<const std::string>(json::serialize(message));
  run_on_ui_([post = post_, text] { post(*text); });
}

}  // namespace corvana_arena_client_lib
