// The FFmpeg bridge's own message texts, shown to the user and the agent as they are.
// Thread: any thread (constants).
#pragma once

#include <string_view>

namespace wug::ffmpeg::texts {

inline constexpr std::string_view kNoAppFolder = "No app folder";
// The base folder goes between these two.
inline constexpr std::string_view kMissingBefore = "FFmpeg is missing. Place an LGPL build in ";
inline constexpr std::string_view kMissingAfter =
    "/bin, or set WUGSOUND_FFMPEG_DIR. See ffmpeg/README.md.";

inline constexpr std::string_view kNotLgpl =
    "Use an LGPL FFmpeg build without --enable-gpl or --enable-nonfree";
inline constexpr std::string_view kNoLgplLicence = "FFmpeg did not identify itself as LGPL";

// The system error text follows.
inline constexpr std::string_view kCouldNotStart = "Could not start FFmpeg: ";
inline constexpr std::string_view kInputFailed = "FFmpeg input failed";
inline constexpr std::string_view kOutputFailed = "FFmpeg output failed";
inline constexpr std::string_view kErrorOutputFailed = "FFmpeg error output failed";
inline constexpr std::string_view kTimedOut = "FFmpeg timed out after 60 seconds";
// FFmpeg's standard error follows, as text.
inline constexpr std::string_view kFailed = "FFmpeg failed: ";
inline constexpr std::string_view kWriteZero = "failed to write whole buffer";
inline constexpr std::string_view kOutputTooLarge = "FFmpeg output exceeds 128 MiB";

// Markers looked for in FFmpeg's answers.
inline constexpr std::string_view kGplOption = "--enable-gpl";
inline constexpr std::string_view kNonfreeOption = "--enable-nonfree";
inline constexpr std::string_view kLgplName = "Lesser General Public License";

}  // namespace wug::ffmpeg::texts
