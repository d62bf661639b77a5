#pragma once

// Decoding of command arguments. Every helper throws ArgumentError with a reason that names the
// member, so the table can reject the call before the command runs. Unlisted members are ignored.

#include "core/command_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib::json_args {

// The object held by `argument` in the call's argument object.
const boost::json::object& object_argument(const boost::json::object& args, std::string_view argument);

// Members of a decoded object; `argument` names the call's argument for the error.
const boost::json::object& object_member(const boost::json::object& obj, std::string_view member,
                                         std::string_view argument);
std::string string_member(const boost::json::object& obj, std::string_view member,
                          std::string_view argument);
// Missing and null both give nullopt.
std::optional<std::string> optional_string_member(const boost::json::object& obj, std::string_view member,
                                                  std::string_view argument);
std::optional<std::uint64_t> optional_uint_member(const boost::json::object& obj, std::string_view member,
                                                  std::string_view argument);

}  // namespace corvana_arena_client_lib::json_args
