#include "parsers/file_text.hpp"

#include "watchers/path_key.hpp"

#include <simdjson.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace corvana_arena_client_lib {

Expected<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& reason) {
    return Expected<std::string>::failure("Failed to read " + path_text(path) + ": " + reason);
  };
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  // Read until the end as it is now: the tools rewrite their files in place, so the size taken
  // beforehand may already be stale.
  std::string content;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  if (!simdjson::validate_utf8(content.data(), content.size())) return fail("stream did not contain valid UTF-8");
  return content;
}

Expected<std::uint64_t> changed_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && !std::filesystem::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  std::uint64_t size = 0;
  if (!ec && std::filesystem::is_regular_file(status)) size = std::filesystem::file_size(path, ec);
  if (ec) return Expected<std::uint64_t>::failure("Failed to read " + path_text(path) + ": " + ec.message());
  return size;
}

}  // namespace corvana_arena_client_lib
