// Looks up files of the embedded front end and decompresses them.
// Thread: any (stateless).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app_setup.hpp"

namespace wug::shell {

struct ServedAsset {
  std::string mime_type;
  std::string bytes;  // decompressed
};

// The asset under a URL path ("/" serves "/index.html"); nothing for unknown paths or damaged data.
std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Decompresses Brotli data (RFC 7932); nothing when the data is damaged.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace wug::shell
