/*
 * Turns the JSON arguments of the update commands into typed values, or throws ArgumentError
 * before the command does its work. check_args reads the timeout and the target through json_args
 * and leaves the headers to a local helper that accepts two JSON shapes. Both shapes end in
 * add_header, so a header passes the same checks whichever way it was sent. rid reads the number
 * by which download, install and close find their update.
 */
#include "update/update_args.hpp"

#include <algorithm>

#include "core/json_args.hpp"

namespace corvana_arena_client_lib::update_args {

namespace json = boost::json;

namespace {

constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24);

void add_header(http::Headers& headers, std::string name, const json::value& value) {
  if (!value.is_string()) {
    throw ArgumentError("headers", "invalid type: expected a string value for the header `" + name + "`");
  }
  std::string text(value.get_string());
  if (const auto problem = http::header_problem(name, text); !problem.empty()) throw ArgumentError("headers", problem);
  headers.emplace_back(std::move(name), std::move(text));
}

http::Headers headers(const json::object& args) {
  http::Headers result;
  const auto it = args.find("headers");
  if (it == args.end() || it->value().is_null()) return result;
  const auto& value = it->value();
  if (value.is_object()) {
    for (const auto& member : value.get_object()) add_header(result, std::string(member.key()), member.value());
    return result;
  }
  if (value.is_array()) {  // the [[name, value], ...] form the JS Headers API produces
    // Unlike an object, this form can name the same header twice; both entries are kept, in order.
    for (const auto& pair : value.get_array()) {
      if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string()) {
        throw ArgumentError("headers", "invalid type: expected a map of header names to values");
      }
      add_header(result, std::string(pair.get_array()[0].get_string()), pair.get_array()[1]);
    }
    return result;
  }
  throw ArgumentError("headers", "invalid type: expected a map of header names to values");
}

}  // namespace

CheckArgs check_args(const json::object& args) {
  CheckArgs result;
  if (const auto timeout = json_args::optional_uint_member(args, "timeout", "timeout")) {
    if (*timeout == 0) throw ArgumentError("timeout", "the timeout must be at least 1 ms");
    // The cap keeps the signed cast and the later deadline sum from overflowing: 5000 stays 5000,
    // while 100000000 becomes 86400000, which is 24 hours.
    const auto longest = static_cast<std::uint64_t>(kLongestTimeout.count());
    result.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*timeout, longest)));
  }
  result.target = json_args::optional_string_member(args, "target", "target");
  // An empty target counts as absent; if kept, it would make resolve produce an empty platform
  // key.
  if (result.target && result.target->empty()) result.target.reset();
  result.headers = headers(args);
  return result;
}

// Zero decodes without error but matches no update, since UpdateHandles counts from 1.
std::uint64_t rid(const json::object& args) {
  const auto rid = json_args::optional_uint_member(args, "rid", "rid");
  if (!rid) throw ArgumentError("rid", "command requires the argument `rid`");
  return *rid;
}

}  // namespace corvana_arena_client_lib::update_args
