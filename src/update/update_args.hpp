#pragma once

// Decoding of the update commands' arguments. Throws ArgumentError naming the member.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "update/http_fetch.hpp"

namespace corvana_arena_client_lib::update_args {

struct CheckArgs {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> target;
  http::Headers headers;
};

// { timeout?: ms (> 0), target?: string, headers?: {name: value} or [[name, value], ...] }
CheckArgs check_args(const boost::json::object& args);

// { rid: non-negative integer }
std::uint64_t rid(const boost::json::object& args);

}  // namespace corvana_arena_client_lib::update_args
