// Strict Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
// Thread: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wug::sounds {

// The padded Base64 text of the bytes.
std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text, or nothing when the text is not strict Base64: a length that is not
// a multiple of four (padding is required), a character outside the alphabet (white space
// included), "=" anywhere but in the last one or two places, or non-zero unused low bits in the
// last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wug::sounds
