/*
 * Chooses PostgreSQL or SQLite, creating the data folder first for SQLite, which makes a missing
 * file but not missing directories.
 */
#include <filesystem>

#include "config.hpp"
#include "store.hpp"

namespace corvana::arena {

std::unique_ptr<Store> open_store(const Config& config) {
  if (!config.database.empty()) return open_postgres_store(config.database);
  std::filesystem::create_directories(config.data_dir);
  return open_sqlite_store((std::filesystem::path(config.data_dir) / "arena.sqlite3").string());
}

}  // namespace corvana::arena
