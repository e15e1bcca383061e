#include "decoding/decoder_service.hpp"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "decoding/byte_source.hpp"
#include "decoding/decoder_protocol.hpp"
#include "decoding/decoding.hpp"
#include "decoding/decoding_progress.hpp"
#include "decoding/texts.hpp"

namespace wug::decoding {
namespace {

using protocol::Kind;

// How often the decoder tells the editor how far it has come, while that moves: far inside the
// silence the editor allows (DecodingLimits::silence).
constexpr auto alive_step = std::chrono::seconds(1);

// Says `alive` with the progress count about once every alive_step while the count moves, from
// the decoder's start on; and ends the process once the editor has gone (its end of the socket
// closed). A decoder in a long start or in a read that never returns reads no request that would
// tell it, and in its own process group it is not ended with the editor otherwise.
void tell_progress(int socket) {
  std::uint64_t told = 0;
  for (;;) {
    pollfd watch{socket, 0, 0};
    const int woken = ::poll(&watch, 1, static_cast<int>(alive_step / std::chrono::milliseconds(1)));
    if (woken > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) std::_Exit(0);
    const std::uint64_t made = progress_made();
    if (made == told) continue;
    told = made;
    (void)protocol::send(socket, Kind::alive, {made});
  }
}

// Answers one take request: the part's memfd goes to the editor, which adopts it as it is.
void answer_take(int socket, Decoding& decoding, std::uint64_t request, std::uint64_t index) {
  auto part = decoding.take_part(index);
  if (!part) {
    (void)protocol::send(socket, Kind::refused, {request}, part.error());
    return;
  }
  const std::uint64_t drained = decoding.drained() ? 1 : 0;
  const std::uint64_t made = decoding.parts_made();
  if (!*part) {
    (void)protocol::send(socket, Kind::end, {request, drained, made});
    return;
  }
  (void)protocol::send(socket, Kind::part, {request, (*part)->size(), drained, made}, {}, (*part)->fd());
}

}  // namespace

int serve_decoding(int socket) {
  if (!protocol::send(socket, Kind::ready, {})) return 1;
  // The thread runs until the process ends.
  std::thread(tell_progress, socket).detach();
  auto request = protocol::receive(socket);
  if (!request || !*request) return 0;
  protocol::Message& start = **request;
  if (start.kind != Kind::start || start.numbers.size() < 4 || !start.fd) return 1;
  DecodingLimits limits;
  limits.stall = std::chrono::milliseconds(start.numbers[1]);
  limits.idle = std::chrono::milliseconds(start.numbers[2]);
  limits.parts_ahead = static_cast<std::size_t>(start.numbers[3]);
  auto source = file_source(std::move(start.fd), start.numbers[0]);
  if (!source) {
    (void)protocol::send(socket, Kind::failed, {}, source.error());
    return 0;
  }
  auto started = start_decoding(std::move(*source), limits);
  if (!started) {
    (void)protocol::send(socket, Kind::failed, {}, started.error());
    return 0;
  }
  std::shared_ptr<Decoding> decoding = std::move(*started);
  const DecodedFormat& format = decoding->format();
  std::vector<std::uint64_t> numbers = {format.sample_rate, format.channels, format.frames,
                                        format.exact ? 1u : 0u};
  for (std::uint64_t first : decoding->lanes()) numbers.push_back(first);
  if (!protocol::send(socket, Kind::started, numbers)) return 0;

  for (;;) {
    auto next = protocol::receive(socket);
    // The editor has closed its end (or gone): nothing more is asked.
    if (!next || !*next) return 0;
    const protocol::Message& take = **next;
    if (take.kind != Kind::take || take.numbers.size() < 2) return 1;
    // The thread keeps the decoding; the process ends without waiting for it.
    std::thread([socket, decoding, request = take.numbers[0], index = take.numbers[1]] {
      answer_take(socket, *decoding, request, index);
    }).detach();
  }
}

}  // namespace wug::decoding
