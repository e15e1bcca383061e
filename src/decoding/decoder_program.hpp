// Where the decoder program (wugsound-decoder) is: beside the running program (the build folder),
// or under <prefix>/lib/wugsound/ for a program installed in <prefix>/bin/.
// Thread: any thread.
#pragma once

#include <filesystem>

namespace wug::decoding {

inline constexpr const char* decoder_program_name = "wugsound-decoder";

// The decoder program's path; empty when it is in neither place.
std::filesystem::path find_decoder_program();

}  // namespace wug::decoding
