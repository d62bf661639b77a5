/*
 * Keeps a map from command names to handlers and runs them, turning whatever a handler throws into
 * a failure reply; the second half decodes the JSON arguments those handlers take. dispatch finds
 * the handler, wraps the caller's reply in a one-shot guard and calls it. The json_args helpers
 * report a bad argument by throwing ArgumentError, which dispatch catches and words through
 * argument_error_text. The object helpers return references into the caller's JSON, while the
 * string and number helpers return copies.
 */
#include "core/command_table.hpp"

#include "core/json_args.hpp"

#include <atomic>
#include <memory>

namespace corvana_arena_client_lib {

std::string argument_error_text(std::string_view command, const ArgumentError& error) {
  std::string text = "invalid args `";
  text += error.argument();
  text += "` for command `";
  text += command;
  text += "`: ";
  text += error.what();
  return text;
}

// Assigns rather than inserts, so adding a name a second time replaces the earlier handler.
void CommandTable::add(std::string name, CommandHandler handler) { handlers_[std::move(name)] = std::move(handler); }

// Adapts a handler that returns its outcome to the replying form, so dispatch knows one kind only.
// If the handler throws, no reply has gone out yet and dispatch sends the failure.
void CommandTable::add_sync(std::string name, SyncCommandHandler handler) {
  handlers_[std::move(name)] = [handler = std::move(handler)](const boost::json::object& args, Reply reply) {
    reply(handler(args));
  };
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

void CommandTable::dispatch(std::string_view name, const boost::json::object& args, const Reply& reply) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(CommandOutcome::failure("unknown command " + std::string(name)));
    return;
  }
  // Whatever a command throws becomes its rejection: a failing command never ends the app, and
  // the call is answered exactly once.
  // A command may keep the reply and answer later from another thread.
  struct Answer {
    // Atomic because two threads may answer at the same moment; exchange lets just one of them see
    // false.
    std::atomic<bool> given{false};
    Reply reply;
  };
  // Shared, so the flag and the reply outlive dispatch for as long as a command holds a copy of
  // the guard.
  auto answer = std::make_shared<Answer>();
  answer->reply = reply;
  const Reply once = [answer](CommandOutcome outcome) {
    // Later answers are dropped. When a command replies and then throws, given is already true, so
    // the failure sent at the end of dispatch goes nowhere.
    if (!answer->given.exchange(true)) answer->reply(std::move(outcome));
  };
  std::string failure;
  try {
    it->second(args, once);
    // A normal return does not mean the call has been answered: the handler may have kept the
    // reply for later.
    return;
  } catch (const ArgumentError& e) {
    // Has to come before std::exception, a base of ArgumentError, or the argument's name would be
    // missing from the text.
    failure = argument_error_text(name, e);
  } catch (const std::exception& e) {
    failure = std::string(name) + " failed: " + e.what();
  } catch (...) {
    failure = std::string(name) + " failed: unknown error";
  }
  once(CommandOutcome::failure(std::move(failure)));
}

namespace json_args {

namespace {
const char* kind_name(boost::json::kind k) {
  switch (k) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "an integer";
    case boost::json::kind::double_: return "a floating point number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "a sequence";
    case boost::json::kind::object: return "a map";
  }
  return "a value";
}

// An integer where a string is wanted in `source` gives "invalid type: an integer, expected a
// string for field `source`".
[[noreturn]] void wrong_type(std::string_view member, const boost::json::value& v, const char* expected,
                             std::string_view argument) {
  throw ArgumentError(std::string(argument), "invalid type: " + std::string(kind_name(v.kind())) + ", expected " +
                                                 expected + " for field `" + std::string(member) + "`");
}

[[noreturn]] void missing(std::string_view member, std::string_view argument) {
  throw ArgumentError(std::string(argument), "missing field `" + std::string(member) + "`");
}
}  // namespace

// The result points into args and is valid only while args lives unchanged. A null argument counts
// as a wrong type, not as a missing one.
const boost::json::object& object_argument(const boost::json::object& args, std::string_view argument) {
  auto it = args.find(argument);
  if (it == args.end()) {
    throw ArgumentError(std::string(argument), "command requires the argument `" + std::string(argument) + "`");
  }
  if (!it->value().is_object()) {
    throw ArgumentError(std::string(argument),
                        "invalid type: " + std::string(kind_name(it->value().kind())) + ", expected a map");
  }
  return it->value().get_object();
}

const boost::json::object& object_member(const boost::json::object& obj, std::string_view member,
                                         std::string_view argument) {
  auto it = obj.find(member);
  if (it == obj.end()) missing(member, argument);
  if (!it->value().is_object()) wrong_type(member, it->value(), "a map", argument);
  return it->value().get_object();
}

// Null is rejected here, unlike in optional_string_member; an empty string passes.
std::string string_member(const boost::json::object& obj, std::string_view member, std::string_view argument) {
  auto it = obj.find(member);
  if (it == obj.end()) missing(member, argument);
  if (!it->value().is_string()) wrong_type(member, it->value(), "a string", argument);
  return std::string(it->value().get_string());
}

std::optional<std::string> optional_string_member(const boost::json::object& obj, std::string_view member,
                                                  std::string_view argument) {
  auto it = obj.find(member);
  if (it == obj.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_string()) wrong_type(member, it->value(), "a string", argument);
  return std::string(it->value().get_string());
}

std::optional<std::uint64_t> optional_uint_member(const boost::json::object& obj, std::string_view member,
                                                  std::string_view argument) {
  auto it = obj.find(member);
  if (it == obj.end() || it->value().is_null()) return std::nullopt;
  const auto& v = it->value();
  if (v.is_uint64()) return v.get_uint64();
  // Boost.JSON parses 5 as int64 and turns to uint64 only above the int64 range, so both kinds are
  // accepted. -1 and 5.0 (a double) fall through to the error.
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  wrong_type(member, v, "a non-negative integer", argument);
}

}  // namespace json_args
}  // namespace corvana_arena_client_lib
