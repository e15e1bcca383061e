#include "mcp/closing_connections.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/unique_fd.hpp"

namespace wug::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// Reads and drops what has arrived on `fd`, without waiting, until `budget` bytes have been read
// in all. How the reading ended: the client is still sending or quiet (more), it closed its end or
// the connection failed (ended), or the budget is spent (full).
enum class Drained { more, ended, full };

Drained drop_what_has_arrived(int fd, std::size_t& budget) {
  char sink[16384];
  while (budget > 0) {
    const ssize_t got = ::recv(fd, sink, std::min(sizeof sink, budget), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::more;
    if (got <= 0) return Drained::ended;
    budget -= static_cast<std::size_t>(got);
  }
  return Drained::full;
}

// Closes `fd` at once, after what its client has sent so far: only bytes that arrive later are
// left unread.
void close_at_once(int fd, std::size_t max_bytes) {
  std::size_t budget = max_bytes;
  (void)drop_what_has_arrived(fd, budget);
  ::close(fd);
}

}  // namespace

struct ClosingConnections::State {
  State(std::size_t most, std::chrono::milliseconds wait, std::size_t max_bytes)
      : most(most), wait(wait), max_bytes(max_bytes), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  const std::size_t most;
  const std::chrono::milliseconds wait;
  const std::size_t max_bytes;
  const UniqueFd wake;  // signalled when a connection is handed over

  std::mutex mutex;
  std::vector<int> handed_over;  // not yet taken by the waiting thread
  std::size_t held = 0;          // handed over and not yet closed
  bool running = false;          // the waiting thread runs
};

ClosingConnections::ClosingConnections(std::size_t most, std::chrono::milliseconds wait,
                                       std::size_t max_bytes)
    : state_(std::make_shared<State>(most, wait, max_bytes)) {}

void ClosingConnections::close(int fd) {
  ::shutdown(fd, SHUT_WR);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->wake && state_->held < state_->most) {
      bool started = state_->running;
      if (!started) {
        try {
          std::thread([state = state_] { wait_and_close(state); }).detach();
          started = state_->running = true;
        } catch (const std::system_error&) {
        }
      }
      if (started) {
        state_->handed_over.push_back(fd);
        ++state_->held;
        const std::uint64_t one = 1;
        (void)!::write(state_->wake.get(), &one, sizeof one);
        return;
      }
    }
  }
  close_at_once(fd, state_->max_bytes);
}

void ClosingConnections::wait_and_close(const std::shared_ptr<State>& state) {
  struct Waiting {
    int fd;
    Clock::time_point until;
    std::size_t budget;  // bytes still to be read at most
  };
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  std::size_t closed = 0;
  for (;;) {
    std::uint64_t signalled = 0;
    (void)!::read(state->wake.get(), &signalled, sizeof signalled);
    {
      std::lock_guard lock(state->mutex);
      state->held -= closed;
      closed = 0;
      for (int fd : state->handed_over) waiting.push_back({fd, Clock::now() + state->wait, state->max_bytes});
      state->handed_over.clear();
      if (waiting.empty()) {
        state->running = false;
        return;
      }
    }
    polled.assign(1, pollfd{state->wake.get(), POLLIN, 0});
    auto first_until = waiting.front().until;
    for (const Waiting& connection : waiting) {
      polled.push_back(pollfd{connection.fd, POLLIN, 0});
      first_until = std::min(first_until, connection.until);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_until - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<decltype(left)>(left, 0))) < 0 &&
        errno != EINTR) {
      // Not expected with valid descriptors; every wait still ends at its time.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto now = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& connection = waiting[i];
      bool done = now >= connection.until;
      if (!done && polled[i + 1].revents != 0) {
        done = drop_what_has_arrived(connection.fd, connection.budget) != Drained::more;
      }
      if (done) {
        ::close(connection.fd);
        ++closed;
      } else {
        waiting[kept++] = connection;
      }
    }
    waiting.resize(kept);
  }
}

}  // namespace wug::mcp
