#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "clock.hpp"
#include "config.hpp"

namespace corvana::arena {

// The listening server: HTTP + room WebSockets on one event-loop thread, which owns
// every room, so room state needs no locks.
class Server {
 public:
  // Loads the chart master and opens the database; throws std::runtime_error.
  Server(Config config, std::shared_ptr<Clock> clock, std::shared_ptr<Random> rng);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the bound port (useful with port 0).
  std::uint16_t listen();
  // Runs the event loop on the calling thread until stop() (or SIGINT/SIGTERM when asked).
  void run(bool handle_signals);
  // Runs the event loop on a thread of its own.
  void start_thread();
  // Closes every room and connection with a reason, then ends the loop. Thread-safe.
  void stop();

  // Runs fn on the event loop and waits for it (for tests and tools).
  void call(std::function<void()> fn);
  class Hub& hub();
  // Drops room connections with a frame half-sent past its deadline (the tick does this),
  // and counts those waiting for the rest of a frame. Event loop only (use call()).
  void check_frame_deadlines();
  std::size_t sockets_mid_frame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string default_chart_master_path(const std::string& argv0);

}  // namespace corvana::arena
