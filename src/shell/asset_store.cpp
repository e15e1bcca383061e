/*
 * Serves embedded front-end files. find_asset matches the URL path exactly against the asset list
 * and decompresses the first match; brotli_decompress streams the data through a fixed 64 KiB
 * buffer until the decoder reports success.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <memory>

namespace wug::shell {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data.data();
  size_t available_in = data.size();
  uint8_t buffer[1 << 16];
  for (;;) {
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each round appends what the decoder wrote, and it asks for more output whenever the buffer
    // filled. Any other result fails, including needing more input once all input has been given.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // damaged, or ended early
  }
}

std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path != path) continue;
    auto bytes = brotli_decompress(asset.brotli);
    if (!bytes) return std::nullopt;
    return ServedAsset{std::string(asset.mime_type), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace wug::shell
