#pragma once

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// What a command answers: a JSON value, or one plain error text shown to the player as is.
struct CommandOutcome {
  bool ok = true;
  boost::json::value value;
  std::string error;

  static CommandOutcome success(boost::json::value v) { return {true, std::move(v), {}}; }
  static CommandOutcome failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Called exactly once per call. May be called from any thread; the shell hands it back to its
// main thread before touching the web view.
using Reply = std::function<void(CommandOutcome)>;

// Arguments arrive as the call's argument object (for the backend commands: {"request": {...}}).
using CommandHandler = std::function<void(const boost::json::object& args, Reply reply)>;
using SyncCommandHandler = std::function<CommandOutcome(const boost::json::object& args)>;

// Thrown by argument decoders; the table turns it into the shell's argument error text, so the
// command itself never runs with a malformed argument.
class ArgumentError : public std::runtime_error {
 public:
  ArgumentError(std::string argument, std::string reason)
      : std::runtime_error(reason), argument_(std::move(argument)) {}
  const std::string& argument() const { return argument_; }

 private:
  std::string argument_;
};

// "invalid args `request` for command `start_source_watcher`: missing field `source`"
std::string argument_error_text(std::string_view command, const ArgumentError& error);

// Name → handler. Commands are dispatched one at a time on the shell's main thread.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);
  void add_sync(std::string name, SyncCommandHandler handler);
  bool contains(std::string_view name) const;

  // Runs the named command. An unknown name is answered with "unknown command {name}", an
  // argument error with argument_error_text, anything else the command throws with
  // "{name} failed: {what}".
  void dispatch(std::string_view name, const boost::json::object& args, const Reply& reply) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Named events with a JSON payload, delivered to every window. Callable from any thread; a
// failure to deliver is the sink's own business and never reaches the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const boost::json::value& payload) = 0;
};

}  // namespace corvana_arena_client_lib
