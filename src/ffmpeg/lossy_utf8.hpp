// Bytes to text for messages and reports: valid UTF-8 is kept, every invalid sequence
// becomes U+FFFD. Thread: any thread (pure function).
#pragma once

#include <string>
#include <string_view>

namespace wug::ffmpeg {

// Replaces each maximal invalid subpart with one U+FFFD, as the WHATWG decoder does.
std::string lossy_utf8(std::string_view bytes);

}  // namespace wug::ffmpeg
