/*
 * Starts the server process: settings come from the arguments and environment variables, then the
 * server listens and runs until it stops. The exit code is 0 after help or a normal stop, 2 for
 * bad settings and 1 when an exception ends startup or the run.
 */
#include <cstdlib>
#include <iostream>

#include "server.hpp"

using namespace corvana::arena;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_config(args, [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (parsed.show_help) {
    std::cout << help_text();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "corvana-arena-server: " << parsed.error << "\n";
    return 2;
  }
  Config config = parsed.config;
  if (config.chart_master.empty()) config.chart_master = default_chart_master_path(argv[0]);
  try {
    // A configured seed makes the server's random source start the same way on each run.
    auto seed = config.seed ? *config.seed : random_seed();
    Server server(config, std::make_shared<SystemClock>(), std::make_shared<SeededRandom>(seed));
    // The message prints the port listen() returns, not the configured one.
    auto port = server.listen();
    std::cerr << "corvana-arena-server listening on http://" << config.address << ":" << port
              << " (charts: " << config.chart_master << ", data: " << config.data_dir << ")" << std::endl;
    server.run(true);
    std::cerr << "corvana-arena-server stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "corvana-arena-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
