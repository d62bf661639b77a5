/*
 * Looks up a request path in the embedded table and decompresses the matching file anew for each
 * request.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace corvana_arena_client_lib {

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  // Cutting comes before the index check, so "/?x=1" becomes "/" and then "/index.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedAsset& asset = table.assets[i];
    if (path != asset.path) continue;
    ServedAsset served{asset.content_type, std::string(asset.original_size, '\0')};
    // Holds the buffer's capacity going in and the bytes written coming out; a shorter result
    // would leave zero padding, hence the exact comparison.
    std::size_t decoded_size = served.body.size();
    const auto result = BrotliDecoderDecompress(asset.size, asset.data, &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(served.body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) return std::nullopt;
    return served;
  }
  return std::nullopt;
}

}  // namespace corvana_arena_client_lib
