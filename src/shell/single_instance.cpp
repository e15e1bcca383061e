#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/os_error.hpp"

namespace wug::shell {
namespace {

// A hand-over is small; anything larger is not one of ours.
constexpr std::size_t max_message_bytes = 1 << 20;

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool get_bytes(std::string_view& in, std::string& out) {
  std::uint32_t length = 0;
  if (!get_u32(in, length) || in.size() < length) return false;
  out.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer shuts down its side, within the size limit.
bool read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_message_bytes) return false;
  }
}

sockaddr_un address_of(const std::filesystem::path& path, bool& fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& native = path.native();
  fits = native.size() < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, native.c_str(), native.size() + 1);
  return address;
}

}  // namespace

std::string encode_hand_over(const HandOver& message) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  for (const auto& arg : message.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
  HandOver message;
  std::uint32_t count = 0;
  if (!get_u32(bytes, count) || count > bytes.size() / 4) return std::nullopt;
  message.args.resize(count);
  for (auto& arg : message.args) {
    if (!get_bytes(bytes, arg)) return std::nullopt;
  }
  if (!get_bytes(bytes, message.cwd) || !bytes.empty()) return std::nullopt;
  return message;
}

std::filesystem::path instance_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::filesystem::path(runtime) / (identifier + ".sock");
  // Without a runtime folder: a folder of our own under /tmp that only this user can enter.
  std::filesystem::path folder = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder / "instance.sock";
}

bool hand_over_to_running(const std::filesystem::path& socket_path, const HandOver& message) {
  bool fits = false;
  sockaddr_un address = address_of(socket_path, fits);
  if (!fits) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, encode_hand_over(message)) && ::shutdown(fd, SHUT_WR) == 0) {
    // The running instance acknowledges with one byte once it has taken the message.
    pollfd wait{fd, POLLIN, 0};
    char ack = 0;
    delivered = ::poll(&wait, 1, 10000) == 1 && ::recv(fd, &ack, 1, 0) == 1 && ack == 1;
  }
  ::close(fd);
  return delivered;
}

struct InstanceListener::Bound {
  int fd;
  std::filesystem::path path;
};

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(const std::filesystem::path& socket_path,
                                                                  Callback callback) {
  bool fits = false;
  sockaddr_un address = address_of(socket_path, fits);
  if (!fits) return fail("The instance socket path is too long: " + socket_path.string());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error_text());
  // A socket file left by an instance that is gone refuses connections: replace it.
  ::unlink(socket_path.c_str());
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    std::string error = last_os_error_text();
    ::close(fd);
    return fail(error);
  }
  return std::make_unique<InstanceListener>(Bound{fd, socket_path}, std::move(callback));
}

InstanceListener::InstanceListener(Bound bound, Callback callback)
    : fd_(bound.fd), path_(std::move(bound.path)), callback_(std::move(callback)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void InstanceListener::serve() {
  while (!stopping_) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    timeval limit{5, 0};  // a peer that never finishes its message does not hold the listener
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Only launches by the same user may hand over.
    ucred peer{};
    socklen_t size = sizeof peer;
    bool same_user =
        ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    std::string bytes;
    if (same_user && read_all(client, bytes)) {
      if (auto message = decode_hand_over(bytes)) {
        callback_(std::move(*message));
        char ack = 1;
        write_all(client, std::string_view(&ack, 1));
      }
    }
    ::close(client);
  }
}

}  // namespace wug::shell
