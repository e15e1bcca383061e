// The single-instance hand-over over a Unix-domain socket. The first launch takes a lock file and
// listens on a socket beside it; a later launch that finds the lock taken connects, sends its
// arguments and working folder, shuts down its sending side and waits for the one-byte answer:
// 1 when the instance has taken the message, 2 when the message is larger than an instance takes
// (max_hand_over_bytes). Works without a D-Bus session. Both files live in a folder only this
// user can enter; only processes of the same user are heard, and a launch hands over only to a
// listener of its own user.
// Thread: settle_launch on the launching thread; InstanceListener's callback runs on the
// listener's own thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.hpp"
#include "lib/unique_fd.hpp"

namespace wug::shell {

// The largest message a running instance takes from one launch (1 MiB of arguments and folder).
inline constexpr std::size_t max_hand_over_bytes = 1 << 20;

struct HandOver {
  std::vector<std::string> args;  // program name first; raw bytes
  std::string cwd;                // raw bytes
};

// Encoding of a hand-over message: little-endian u32 counts and lengths, then the bytes.
std::string encode_hand_over(const HandOver& message);
std::optional<HandOver> decode_hand_over(std::string_view bytes);

struct InstancePaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// $XDG_RUNTIME_DIR/<identifier>.sock and .lock; without that variable, instance.sock and
// instance.lock in /tmp/<identifier>-<uid>, created with mode 0700. The folder is used only if it
// is a folder owned by this user with mode 0700 (under /tmp it must not be a link either);
// otherwise the failure is a sentence saying so.
Result<InstancePaths> instance_paths(const std::string& identifier);

// The instance's seat: its lock, held for as long as it runs, and its listening socket. When the
// seat goes, the socket file is removed, but only while it is still the one this seat bound.
// Thread: one owner at a time (the launching thread, then the listener).
class InstanceSeat {
 public:
  InstanceSeat(UniqueFd lock, UniqueFd socket_fd, std::filesystem::path socket, dev_t device, ino_t inode);
  ~InstanceSeat();
  InstanceSeat(const InstanceSeat&) = delete;
  InstanceSeat& operator=(const InstanceSeat&) = delete;

  int socket_fd() const { return socket_fd_.get(); }
  const std::filesystem::path& socket_path() const { return socket_; }

 private:
  UniqueFd lock_;
  UniqueFd socket_fd_;
  std::filesystem::path socket_;
  dev_t device_;
  ino_t inode_;
};

// What a launch that takes part in the hand-over becomes.
struct Launch {
  enum class Outcome {
    handed_over,  // a running instance took the message: this launch ends with status 0
    instance,     // this launch is the instance: `seat` holds its lock and socket
    separate,     // neither is safe: the editor opens on its own; `reason` is one sentence
    refused,      // the instance refused the message as too large: this launch ends with `reason`
  };
  Outcome outcome;
  std::unique_ptr<InstanceSeat> seat;
  std::string reason;
};

// How long a launch waits for the running instance to take its message (or, while the lock is
// taken but nobody listens yet, for the instance to start listening).
inline constexpr std::chrono::milliseconds hand_over_patience{10'000};

// Becomes the instance atomically (the lock decides between launches at the same instant), or
// hands the message to the instance that holds the lock. Never replaces a running instance's
// socket: a launch that cannot hand over safely, or in time, runs as a separate editor.
Launch settle_launch(const std::string& identifier, const HandOver& message,
                     std::chrono::milliseconds patience = hand_over_patience);

// How long a later launch has, from connecting, to send its whole message: a launch sends it at
// once, so only a stalled or hostile peer of the same user ever meets this.
inline constexpr std::chrono::milliseconds hand_over_read_limit{5'000};

// How many later launches are read at once; more wait in the socket's queue until one is done.
inline constexpr std::size_t max_pending_hand_overs = 32;

class InstanceListener {
 public:
  using Callback = std::function<void(HandOver)>;
  // Serves the seat's socket on a thread of its own until destroyed. Later launches are read side
  // by side as their bytes arrive, each within hand_over_read_limit, so one that stalls holds up
  // no other. A message is acted on only after its sender has been acknowledged, so a launch that
  // gave up waiting and opened its own editor does not also open its files here. A message larger
  // than max_hand_over_bytes is answered as such and dropped.
  InstanceListener(std::unique_ptr<InstanceSeat> seat, Callback callback);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  void serve();

  std::unique_ptr<InstanceSeat> seat_;
  Callback callback_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace wug::shell
