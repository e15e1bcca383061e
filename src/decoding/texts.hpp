// The native decoder's sentences, each written once.
#pragma once

namespace wug::decoding::texts {

// The one failure of every file that cannot be decoded (the page shows the same sentence).
inline constexpr const char* not_a_sound = "This file is not a sound WugSound can read";
// A part asked of a decoding that has ended or never began.
inline constexpr const char* no_such_decoding = "The sound's decoding has ended.";
// A decoder process that delivered nothing for DecodingLimits::silence while the editor waited:
// it was ended (the page shows this sentence).
inline constexpr const char* decoder_stopped = "The sound's decoder stopped answering and was ended.";
// GStreamer could not be started in this process; the page then decodes the file itself.
inline constexpr const char* decoder_unavailable = "The native sound decoder is not available: ";

}  // namespace wug::decoding::texts
