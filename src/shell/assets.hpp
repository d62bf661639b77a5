#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// One UI file compiled into the program, Brotli-compressed.
struct EmbeddedAsset {
  const char* path;  // site path, "/index.html"
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

struct AssetTable {
  const EmbeddedAsset* assets;
  std::size_t count;
};

// The table generated at build time from the built UI.
AssetTable embedded_assets();

struct ServedAsset {
  std::string content_type;
  std::string body;
};

// The decompressed file for a request path ("/" and "" mean "/index.html"; a query or fragment
// is ignored); nullopt when there is no such file or it cannot be decompressed.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace corvana_arena_client_lib
