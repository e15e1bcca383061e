#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/os_error.hpp"
#include "shell/texts.hpp"

namespace wug::shell {
namespace {

// The running instance's one-byte answers to a message.
constexpr char answer_taken = 1;
constexpr char answer_too_large = 2;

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

namespace {

// A folder this user alone can use: owned by this user, mode 0700. `info` is what stat or lstat
// said about it.
bool is_private_folder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

using Clock = std::chrono::steady_clock;

// The time left until the deadline, at least 1 ms (a socket time-out of 0 would mean none).
timeval time_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const auto micros = std::max<std::int64_t>(left.count(), 1000);
  return timeval{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
}

// Neither sending nor receiving on the socket waits longer than `limit`.
void limit_waits(int fd, const timeval& limit) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Whether the process at the other end of the connected socket runs as this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

enum class Delivery { delivered, too_large, no_listener, closed, foreign, no_answer };

// One attempt to hand the message to the instance that listens at the socket.
Delivery deliver(const std::filesystem::path& socket_path, const HandOver& message,
                 Clock::time_point deadline) {
  bool fits = false;
  sockaddr_un address = address_of(socket_path, fits);
  if (!fits) return Delivery::no_listener;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Delivery::no_listener;
  // A stopped instance accepts nothing: neither connecting (once its queue is full), sending nor
  // waiting for its answer may outlast the deadline.
  limit_waits(fd.get(), time_left(deadline));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return errno == EAGAIN ? Delivery::no_answer : Delivery::no_listener;
  }
  // Only an instance of this user may learn this launch's arguments and folder.
  if (!peer_is_this_user(fd.get())) return Delivery::foreign;
  if (!write_all(fd.get(), encode_hand_over(message)) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? Delivery::no_answer : Delivery::closed;
  }
  // The running instance answers with one byte once it has taken the message, or refused it.
  char answer = 0;
  for (;;) {
    const ssize_t got = ::recv(fd.get(), &answer, 1, 0);
    if (got == 1) {
      if (answer == answer_taken) return Delivery::delivered;
      return answer == answer_too_large ? Delivery::too_large : Delivery::closed;
    }
    if (got == 0) return Delivery::closed;  // the instance went away without taking it
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Delivery::no_answer : Delivery::closed;
  }
}

// Binds and listens at the socket for the holder of the lock. A socket file there is a stale one
// (its instance has released the lock), so it is replaced.
Result<std::unique_ptr<InstanceSeat>> take_seat(UniqueFd& lock, const std::filesystem::path& socket_path) {
  bool fits = false;
  sockaddr_un address = address_of(socket_path, fits);
  if (!fits) return fail(texts::instance_socket_too_long(socket_path.native()));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(texts::instance_files_unusable(socket_path.native(), last_os_error_text()));
  ::unlink(socket_path.c_str());
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  struct stat info {};
  if (bound != 0 || ::listen(fd.get(), 16) != 0 || ::lstat(socket_path.c_str(), &info) != 0) {
    return fail(texts::instance_files_unusable(socket_path.native(), last_os_error_text()));
  }
  return std::make_unique<InstanceSeat>(std::move(lock), std::move(fd), socket_path, info.st_dev,
                                        info.st_ino);
}

Launch separate(std::string reason) { return Launch{Launch::Outcome::separate, nullptr, std::move(reason)}; }

}  // namespace

Result<InstancePaths> instance_paths(const std::string& identifier) {
  struct stat info {};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    // The user's own setting: a link there is the user's choice.
    const std::filesystem::path folder = runtime;
    if (::stat(folder.c_str(), &info) != 0 || !is_private_folder(info)) {
      return fail(texts::instance_folder_not_private(folder.native()));
    }
    return InstancePaths{folder / (identifier + ".sock"), folder / (identifier + ".lock")};
  }
  // Anyone may create names under /tmp: the folder is trusted only if it is a real folder of this
  // user's that nobody else can enter, whoever created it.
  const std::filesystem::path folder = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  if (::lstat(folder.c_str(), &info) != 0 || !is_private_folder(info)) {
    return fail(texts::instance_folder_not_private(folder.native()));
  }
  return InstancePaths{folder / "instance.sock", folder / "instance.lock"};
}

InstanceSeat::InstanceSeat(UniqueFd lock, UniqueFd socket_fd, std::filesystem::path socket, dev_t device,
                           ino_t inode)
    : lock_(std::move(lock)),
      socket_fd_(std::move(socket_fd)),
      socket_(std::move(socket)),
      device_(device),
      inode_(inode) {}

InstanceSeat::~InstanceSeat() {
  socket_fd_.reset();
  // Another instance may have bound a socket of its own there since: that one stays.
  struct stat info {};
  if (::lstat(socket_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(socket_.c_str());
  }
  lock_.reset();  // releases the lock, last, so that no later launch meets a half-gone seat
}

Launch settle_launch(const std::string& identifier, const HandOver& message,
                     std::chrono::milliseconds patience) {
  auto paths = instance_paths(identifier);
  if (!paths) return separate(paths.error());
  UniqueFd lock(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0)
    return separate(texts::instance_files_unusable(paths->lock.native(), last_os_error_text()));
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto seat = take_seat(lock, paths->socket);
      if (!seat) return separate(seat.error());
      return Launch{Launch::Outcome::instance, std::move(*seat), {}};
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return separate(texts::instance_files_unusable(paths->lock.native(), last_os_error_text()));
    }
    // The lock is held: an instance runs, or is about to listen, or is just going away.
    switch (deliver(paths->socket, message, deadline)) {
      case Delivery::delivered:
        return Launch{Launch::Outcome::handed_over, nullptr, {}};
      case Delivery::too_large:
        return Launch{Launch::Outcome::refused, nullptr, std::string(texts::hand_over_too_large)};
      case Delivery::foreign:
        return separate(std::string(texts::foreign_instance));
      case Delivery::no_answer:
        return separate(std::string(texts::no_answer));
      case Delivery::no_listener:
      case Delivery::closed:
        break;
    }
    if (Clock::now() >= deadline) return separate(std::string(texts::no_answer));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

InstanceListener::InstanceListener(std::unique_ptr<InstanceSeat> seat, Callback callback)
    : seat_(std::move(seat)), callback_(std::move(callback)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
  stopping_ = true;
  ::shutdown(seat_->socket_fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  seat_.reset();
}

namespace {

// One later launch whose message is being read.
struct PendingHandOver {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string bytes;
  bool too_large = false;  // answered as too large; the rest is read and dropped
};

// Reads what the launch has sent so far. True when it is done with (its message has ended or
// failed); `message` then holds a message to act on, if any.
bool read_pending(PendingHandOver& launch, std::optional<HandOver>& message) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(launch.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (got == 0) break;
    if (launch.too_large) continue;
    launch.bytes.append(buffer, static_cast<std::size_t>(got));
    if (launch.bytes.size() > max_hand_over_bytes) {
      // Answered now; the launch is still sending, so the rest is read to its end, lest closing
      // with unread bytes reset the connection before the answer is read.
      launch.too_large = true;
      std::string().swap(launch.bytes);
      write_all(launch.fd.get(), std::string_view(&answer_too_large, 1));
    }
  }
  if (launch.too_large) return true;
  message = decode_hand_over(launch.bytes);
  // A launch that gave up waiting has closed its end, and the acknowledgement fails: it opened an
  // editor of its own, so its message is dropped.
  if (message && !write_all(launch.fd.get(), std::string_view(&answer_taken, 1))) message.reset();
  return true;
}

}  // namespace

void InstanceListener::serve() {
  const int listening = seat_->socket_fd();
  std::vector<PendingHandOver> pending;
  std::vector<pollfd> waits;
  while (!stopping_) {
    // The listening socket is watched only while there is room for another launch.
    waits.assign(
        1, pollfd{listening, static_cast<short>(pending.size() < max_pending_hand_overs ? POLLIN : 0), 0});
    auto wake = Clock::now() + std::chrono::milliseconds(200);
    for (const auto& launch : pending) {
      waits.push_back(pollfd{launch.fd.get(), POLLIN, 0});
      wake = std::min(wake, launch.deadline);
    }
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    if (::poll(waits.data(), waits.size(), static_cast<int>(std::max<decltype(timeout)>(timeout, 0))) < 0)
      continue;

    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (waits[i + 1].revents == 0) continue;
      std::optional<HandOver> message;
      if (!read_pending(pending[i], message)) continue;
      pending[i].fd.reset();
      if (message) callback_(std::move(*message));
    }
    // A launch that has not finished its message in time is dropped.
    const auto now = Clock::now();
    std::erase_if(pending,
                  [now](const PendingHandOver& launch) { return !launch.fd || now >= launch.deadline; });

    if ((waits[0].revents & POLLIN) != 0) {
      UniqueFd client(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // Only launches by the same user may hand over.
      if (client && peer_is_this_user(client.get())) {
        pending.push_back(PendingHandOver{std::move(client), Clock::now() + hand_over_read_limit, {}});
      }
    }
  }
}

}  // namespace wug::shell
