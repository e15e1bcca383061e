// wugsound-decoder: decodes one sound for the editor, which starts it with its end of a socket
// pair on descriptor 3 (see decoder_protocol.hpp). GStreamer runs here and not in the editor, so
// that a decoder that crashes or aborts on a file takes only this process down.
#include <cstdlib>

#include "decoding/decoder_protocol.hpp"
#include "decoding/decoder_service.hpp"

int main() {
  const int status = wug::decoding::serve_decoding(wug::decoding::protocol::decoder_socket_fd);
  // Whatever still runs (takes waiting for parts, GStreamer's threads) ends with the process: it
  // has nobody left to answer.
  std::_Exit(status);
}
