/*
 * Supplies the chart master's bytes, either as a view of the data linked into the program or as
 * the shared content of a file read whole.
 */
#include "parsers/catalog/chart_master.hpp"

#include "core/path_key.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

// Declared as arrays so that each name stands for the address of its label; a pointer declaration
// would read the data itself as an address.
extern "C" const char corvana_chart_master_begin[];
extern "C" const char corvana_chart_master_end[];

namespace corvana_arena_client_lib {

std::string_view embedded_chart_master() {
  // The zero byte placed after the end label is not counted.
  return {corvana_chart_master_begin, static_cast<std::size_t>(corvana_chart_master_end - corvana_chart_master_begin)};
}

Expected<std::shared_ptr<const std::string>> read_chart_master_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Expected<std::shared_ptr<const std::string>>::failure(
        "Failed to read chart master " + path_text(path) + ": " + std::error_code(errno, std::generic_category()).message());
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return Expected<std::shared_ptr<const std::string>>::failure("Failed to read chart master " + path_text(path) + ": read error");
  }
  return std::shared_ptr<const std::string>(std::make_shared<const std::string>(std::move(content)));
}

}  // namespace corvana_arena_client_lib
