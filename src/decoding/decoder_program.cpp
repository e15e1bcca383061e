/*
 * Locates the decoder by resolving /proc/self/exe and trying two paths derived from it, in order;
 * if the link cannot be read, the result is an empty path.
 */
#include "decoding/decoder_program.hpp"

#include <unistd.h>

namespace wug::decoding {

namespace fs = std::filesystem;

fs::path find_decoder_program() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path candidates[] = {
      executable.parent_path() / decoder_program_name,
      executable.parent_path().parent_path() / "lib" / "wugsound" / decoder_program_name,
  };
  for (const auto& program : candidates) {
    // A candidate must be a regular file that this process may execute.
    if (fs::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0) return program;
  }
  return {};
}

}  // namespace wug::decoding
