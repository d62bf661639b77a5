#pragma once

// What a result parser runs with besides the files: its waits, which the watcher's stop cuts
// short, a stop probe for the points between the steps of a long parse, and a clock for its
// bounds. The watcher builds one from its stop channel; tests pass their own to count the waits,
// drive the files between them or move time by hand.

#include <chrono>
#include <functional>

namespace corvana_arena_client_lib {

// A real sleep that nothing cuts short; answers true.
bool sleep_through(std::chrono::milliseconds duration);

struct ParserRuntime {
  using Clock = std::chrono::steady_clock;

  // Waits for the duration; false when a stop ended the wait early (the parser then gives up).
  std::function<bool(std::chrono::milliseconds)> sleep = sleep_through;
  // True once the watcher has been asked to stop.
  std::function<bool()> stop_requested = [] { return false; };
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

}  // namespace corvana_arena_client_lib
