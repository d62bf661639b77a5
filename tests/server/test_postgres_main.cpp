// The test run's PostgreSQL, started and stopped by CTest's fixture tests:
//   arena_test_postgres start FILE   makes and starts a cluster, writes its folder into FILE
//   arena_test_postgres stop FILE    stops the cluster FILE names and removes both
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "test_postgres.hpp"

namespace fs = std::filesystem;

namespace {
std::string named_dir(const fs::path& file) {
  std::ifstream in(file);
  std::string dir;
  std::getline(in, dir);
  return dir;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
    std::cerr << "usage: arena_test_postgres start|stop FILE\n";
    return 2;
  }
  fs::path file = argv[2];
  try {
    // A cluster left behind by a run that ended before its cleanup goes first.
    if (auto old = named_dir(file); !old.empty()) arena_test::stop_cluster(old);
    std::error_code ec;
    fs::remove(file, ec);
    if (std::string(argv[1]) == "stop") return 0;
    auto cluster = arena_test::start_cluster(false);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << cluster.dir.string() << "\n";
    std::cout << "PostgreSQL for the tests in " << cluster.dir << " (pid " << cluster.pid << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "arena_test_postgres: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
