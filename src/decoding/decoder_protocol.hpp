// What the editor and its decoder process (wugsound-decoder, one per decoding) say to each other
// over their socket pair (SOCK_SEQPACKET: every message arrives whole, or not at all).
//
// A message is a kind, a few numbers, perhaps a text, and perhaps one file descriptor passed
// with SCM_RIGHTS:
//   decoder → editor  ready                                   the program has started
//                     alive   progress                        it has come further (see below)
//   editor → decoder  start   size, stall, idle, parts ahead  + the source (open file or sealed memfd)
//   decoder → editor  started rate, channels, frames, exact, each lane's first part
//                     failed  text                            the decoding could not start
//   editor → decoder  take    request, part index
//   decoder → editor  part    request, bytes, drained, parts made   + the part's sealed memfd
//                     end     request, drained, parts made          the sound (or lane) has ended
//                     refused request, text                         the take failed
// From `ready` on, the decoder says `alive` about once a second while its progress count
// (decoding_progress.hpp: bytes read, frames made) has moved since it last said so: a decoder that
// is slow (a long read of the file, a long start) is seen to move, while one that sends nothing,
// or the same count again, has made no progress.
// The editor ends a decoding by killing its process group; the decoder ends when its socket
// closes.
// Numbers are 64-bit, in the machine's own order (both ends are the same build).
// Thread: any thread; each call sends or receives one whole message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace wug::decoding::protocol {

enum class Kind : std::uint64_t { ready = 1, start, started, failed, take, part, end, refused, alive };

struct Message {
  Kind kind = Kind::ready;
  std::vector<std::uint64_t> numbers;
  std::string text;
  UniqueFd fd;  // a descriptor that comes with the message, if any
};

// The descriptor number the decoder process finds its end of the socket pair on.
inline constexpr int decoder_socket_fd = 3;

// The largest message: a failure's text and a few numbers.
inline constexpr std::size_t largest_message = 64 * 1024;

// Sends one message, with the descriptor `fd` when it is not -1 (the sender keeps its own).
// Never raises SIGPIPE: a closed peer is a failure.
Status send(int socket, Kind kind, const std::vector<std::uint64_t>& numbers, std::string_view text = {},
            int fd = -1);

// Descriptors one receive takes in at most: a message carries one, and every other that comes is
// closed; any beyond these the kernel drops with the message (it is then cut short).
inline constexpr std::size_t descriptors_seen = 16;

// The next message; nothing once the peer has closed its end (or died). A malformed message, one
// cut short and one with more than one descriptor are failures, and every descriptor that came
// with them is closed. Received descriptors are close-on-exec.
Result<std::optional<Message>> receive(int socket);

}  // namespace wug::decoding::protocol
