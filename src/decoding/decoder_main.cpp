// wugsound-decoder: decodes one sound for the editor, which starts it with its end of a socket
// pair on descriptor 3 (see decoder_protocol.hpp). GStreamer runs here and not in the editor, so
// that a decoder that crashes or aborts on a file takes only this process down.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "decoding/decoder_protocol.hpp"
#include "decoding/decoder_service.hpp"

namespace {

// Closes every descriptor but the standard streams and the socket: the editor's that were not
// close-on-exec (WebKit's and its libraries') are none of the decoder's business. The source
// comes later, over the socket.
void close_inherited_descriptors() {
  constexpr int first = wug::decoding::protocol::decoder_socket_fd + 1;
  if (::close_range(first, ~0U, 0) == 0) return;
  // A kernel without close_range: the descriptors listed in /proc, closed once the list is read.
  std::vector<int> open;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd >= first && fd != ::dirfd(folder)) {
        open.push_back(static_cast<int>(fd));
      }
    }
    ::closedir(folder);
  }
  for (const int fd : open) ::close(fd);
}

}  // namespace

int main() {
  close_inherited_descriptors();
  const int status = wug::decoding::serve_decoding(wug::decoding::protocol::decoder_socket_fd);
  // Whatever still runs (takes waiting for parts, GStreamer's threads) ends with the process: it
  // has nobody left to answer.
  std::_Exit(status);
}
