// The single-instance hand-over over a Unix-domain socket: the first instance listens; a later
// launch connects, sends its arguments and working folder, waits for the acknowledgement and
// exits. Works without a D-Bus session. Only processes of the same user are heard.
// Thread: InstanceListener's callback runs on the listener's own thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.hpp"

namespace wug::shell {

struct HandOver {
  std::vector<std::string> args;  // program name first; raw bytes
  std::string cwd;                // raw bytes
};

// Encoding of a hand-over message: little-endian u32 counts and lengths, then the bytes.
std::string encode_hand_over(const HandOver& message);
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// $XDG_RUNTIME_DIR/<identifier>.sock, or a private folder under /tmp without it.
std::filesystem::path instance_socket_path(const std::string& identifier);

// Sends the hand-over to a running instance. True when one took it.
bool hand_over_to_running(const std::filesystem::path& socket, const HandOver& message);

class InstanceListener {
 public:
  using Callback = std::function<void(HandOver)>;
  // Binds the socket (replacing a stale one) and starts listening.
  static Result<std::unique_ptr<InstanceListener>> start(const std::filesystem::path& socket,
                                                         Callback callback);
  struct Bound;  // what start() hands the constructor: a listening socket and its path
  InstanceListener(Bound bound, Callback callback);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  void serve();

  int fd_;
  std::filesystem::path path_;
  Callback callback_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace wug::shell
