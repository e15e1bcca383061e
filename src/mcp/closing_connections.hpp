// Connections of the local endpoint that were refused (503 for a connection without a place, or an
// answer judged from the header section alone), closed in order. After the answer this side stops
// sending, then reads and drops what the client still sends until the client closes its end, for
// a limited time and one request's worth of bytes at most. Closing a socket with unread bytes
// resets the connection, and a reset can throw away the answer before the client has read it, or
// fail the client's sending of the rest of its request. All the connections a server closes so
// wait together on one thread, which runs while any waits and then ends.
// Thread: close() from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace wug::mcp {

class ClosingConnections {
 public:
  // At most `most` connections wait at once, each at most `wait` and `max_bytes` read.
  ClosingConnections(std::size_t most, std::chrono::milliseconds wait, std::size_t max_bytes);
  ClosingConnections(const ClosingConnections&) = delete;
  ClosingConnections& operator=(const ClosingConnections&) = delete;

  // Takes over `fd`, whose answer has been written, and closes it in order. When `most` already
  // wait (a flood of connections), or the waiting thread cannot be started, `fd` is closed at once
  // after what its client has sent so far has been read.
  void close(int fd);

 private:
  struct State;
  // The waiting thread: every connection handed over waits until its client closes, its time is
  // up or its bytes are read; the thread ends when none is left.
  static void wait_and_close(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;  // shared with the waiting thread, which may outlive this
};

}  // namespace wug::mcp
