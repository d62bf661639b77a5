#pragma once

#include <string_view>

namespace corvana_arena_client_lib::notebook {

// The notebook tool's play time: eight ASCII digits, a hyphen-minus, six ASCII digits
// ("20260412-170133"). Only the shape is checked; timestamps are compared as texts.
inline bool is_timestamp(std::string_view t) {
  if (t.size() != 15 || t[8] != '-') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i != 8 && (t[i] < '0' || t[i] > '9')) return false;
  }
  return true;
}

}  // namespace corvana_arena_client_lib::notebook
