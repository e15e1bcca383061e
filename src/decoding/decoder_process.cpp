#include "decoding/decoder_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "decoding/decoded_part.hpp"
#include "decoding/decoder_program.hpp"
#include "decoding/decoder_protocol.hpp"
#include "decoding/texts.hpp"
#include "lib/os_error.hpp"

extern char** environ;

namespace wug::decoding {
namespace {

using protocol::Kind;

// The largest sample rate the editor takes: a WAV file it saves holds the byte rate (the rate
// times 4 bytes a sample times 8 channels at most) in 32 bits.
constexpr std::uint64_t largest_rate = 0xffffffffu / (4 * 8);
constexpr std::uint64_t most_channels = 8;
// The longest sound the page holds, in frames per channel. A longer announced length still goes to
// the page, which refuses it with the sentence that says so; nothing here is sized by it.
constexpr std::uint64_t longest_sound = std::uint64_t{1} << 30;
// The largest length the page's numbers hold exactly (2^53 - 1): a longer one no file states.
constexpr std::uint64_t largest_length = (std::uint64_t{1} << 53) - 1;

// What a decoder's start answer announces, once every number is found in the range the editor
// uses: rate, channels, frames, exact, then each lane's first part (at most lane_count lanes, the
// first at part 0, strictly rising, and each within the parts of the length announced).
struct Announced {
  DecodedFormat format;
  std::vector<std::uint64_t> lanes;
};

std::uint64_t parts_of(std::uint64_t frames, std::uint64_t channels) {
  const std::uint64_t per_part = part_frames(static_cast<std::size_t>(channels));
  return frames / per_part + (frames % per_part != 0 ? 1 : 0);
}

std::optional<Announced> announced_start(const std::vector<std::uint64_t>& numbers) {
  if (numbers.size() < 5 || numbers.size() > 4 + lane_count) return std::nullopt;
  const std::uint64_t rate = numbers[0];
  const std::uint64_t channels = numbers[1];
  const std::uint64_t frames = numbers[2];
  if (rate == 0 || rate > largest_rate || channels == 0 || channels > most_channels ||
      frames > largest_length || numbers[3] > 1) {
    return std::nullopt;
  }
  const std::vector<std::uint64_t> lanes(numbers.begin() + 4, numbers.end());
  if (lanes.front() != 0 ||
      std::adjacent_find(lanes.begin(), lanes.end(), std::greater_equal<>()) != lanes.end())
    return std::nullopt;
  if (lanes.size() > 1 && lanes.back() >= parts_of(frames, channels)) return std::nullopt;
  Announced announced;
  announced.format.sample_rate = static_cast<std::uint32_t>(rate);
  announced.format.channels = static_cast<std::uint32_t>(channels);
  announced.format.frames = frames;
  announced.format.exact = numbers[3] != 0;
  announced.lanes = lanes;
  return announced;
}

// Whether the process `pid` is stopped (by a signal, or by a debugger): it cannot run, whatever
// it would do.
bool process_stopped(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The state follows the name, which is in parentheses and may hold any character.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'T' || state == 't';
}

// Whether the process `pid`, a child of this process not yet reaped, has ended.
bool process_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Starts `program` with `socket` as its descriptor protocol::decoder_socket_fd, with the usual
// signal dispositions and an empty signal mask, in a process group of its own (so that ending the
// group ends whatever it started too, and a terminal's Ctrl+Z or Ctrl+C meant for the editor does
// not reach it); answers its id, or the system's error number. Its standard input and output are
// /dev/null: under --mcp they are the agent's channel, which a library's message on standard
// output would corrupt; standard error stays the editor's.
Result<pid_t> spawn_decoder(const std::filesystem::path& program, int socket) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  int error = ::posix_spawn_file_actions_adddup2(&actions, socket, protocol::decoder_socket_fd);
  if (error == 0)
    error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0)
    error = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &empty_mask);
  if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, 0);
  if (error == 0)
    error = ::posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  if (error == 0) error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

}  // namespace

struct DecoderProcess::Link {
  Link(pid_t id, UniqueFd end, const DecodingLimits& limits)
      : pid(id),
        socket(std::move(end)),
        process(static_cast<int>(::syscall(SYS_pidfd_open, id, 0))),
        silence(limits.silence),
        step(std::clamp<Clock::duration>(limits.silence / 20, std::chrono::milliseconds(10),
                                         std::chrono::seconds(1))),
        parts_ahead(limits.parts_ahead) {}

  // A take's answer: its part, the end of the sound (or lane), or the decoder's refusal.
  struct Answer {
    Kind kind = Kind::end;
    std::optional<shell::SharedBytes> part;
    std::string text;
  };
  struct Take {
    std::uint64_t index = 0;
    std::optional<Answer> answer;
  };

  // The decoder's process id, which is also its process group's.
  const pid_t pid;
  const UniqueFd socket;
  // A descriptor that becomes readable when the decoder ends (none on a kernel without pidfd: the
  // reader then looks every `step`).
  const UniqueFd process;
  // How long the decoder may say nothing while it is waited for (DecodingLimits::silence), how
  // often a wait looks, and how many parts it may make ahead of the reader in each lane.
  const Clock::duration silence;
  const Clock::duration step;
  const std::size_t parts_ahead;

  std::mutex mutex;
  std::condition_variable changed;
  // Everything below is guarded by `mutex`.
  bool ready = false;   // the decoder program has started
  bool gone = false;    // its socket has closed, or it has ended
  bool reaped = false;  // its process is reaped: its id is no longer this decoder's
  std::string failure;  // why takes fail from now on (empty while the decoding goes on)
  std::optional<protocol::Message> start_answer;
  std::optional<Announced> announced;  // what a start answer `started` says
  std::uint64_t next_request = 1;
  std::map<std::uint64_t, Take> waiting;  // takes by request, and their answers
  Clock::time_point last_asked = Clock::now();
  // The decoder's last message that tells something (an answer, or progress), and how many there
  // were: a wait counts the decoder's silence from there.
  Clock::time_point heard_at = Clock::now();
  std::uint64_t heard = 0;
  std::uint64_t progress = 0;  // as its last `alive` said
  bool drained = false;
  std::uint64_t parts_made = 0;

  // Ends the decoding with `why` (unless it has failed already) and kills the decoder with its
  // process group; the reader wakes at once, whatever the decoder does. Until the decoder is
  // reaped, neither its id nor its group's can pass to another process. The caller holds the lock.
  void stop_locked(const char* why) {
    if (failure.empty()) failure = why;
    if (!reaped) kill_group();
    ::shutdown(socket.get(), SHUT_RDWR);
    changed.notify_all();
  }

  // Kills the decoder and every process of its group (the decoder itself too, should it have
  // left the group). Only while it is not reaped.
  void kill_group() const {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  void end() {
    std::lock_guard lock(mutex);
    stop_locked(texts::no_such_decoding);
  }

  void heard_locked() {
    ++heard;
    heard_at = Clock::now();
  }

  // Waits until `done` holds or the decoding has failed. A decoder that tells nothing for
  // `silence` meanwhile (no answer, no progress; counted from `since` at the earliest) has stopped
  // answering: it is ended. Only time in which the decoder could run is counted: each look adds
  // the time since the last, at most two steps, and nothing while the decoder is stopped. So
  // neither a decoder stopped for a while (a signal, a debugger) nor an editor stopped for a
  // while (a terminal's Ctrl+Z) ends a decoding that then goes on. The lock is held (and let go
  // while the decoder's state is read).
  template <typename Done>
  void wait_for_decoder(std::unique_lock<std::mutex>& lock, Clock::time_point since, Done done) {
    Clock::duration silent{};
    Clock::time_point looked = std::max(since, heard_at);
    std::uint64_t heard_before = heard;
    while (!done() && failure.empty()) {
      changed.wait_for(lock, step);
      if (done() || !failure.empty()) return;
      if (heard != heard_before) {
        heard_before = heard;
        silent = Clock::duration::zero();
        looked = std::max(looked, heard_at);
      }
      const Clock::time_point now = Clock::now();
      const Clock::duration counted =
          std::clamp<Clock::duration>(now - looked, Clock::duration::zero(), 2 * step);
      looked = now;
      lock.unlock();
      const bool runs = !process_stopped(pid);
      lock.lock();
      if (runs) silent += counted;
      if (silent >= silence && heard == heard_before && !done() && failure.empty()) {
        stop_locked(texts::decoder_stopped);
      }
    }
  }

  // Takes in one message from the decoder, if it is one the decoder may send now; anything else
  // (a kind out of turn, an answer to no take or a second one, numbers out of the editor's range
  // or that do not add up, a part that is not in sealed memory of the size it states) is refused,
  // and the decoder is then ended as one that crashed. The caller holds the lock.
  bool take_in_locked(protocol::Message message) {
    switch (message.kind) {
      case Kind::ready:
        if (ready || !message.numbers.empty() || message.fd) return false;
        ready = true;
        heard_locked();
        return true;
      case Kind::alive:
        // Progress only rises; the same count again is no news.
        if (!ready || message.numbers.size() != 1 || message.fd || message.numbers[0] < progress)
          return false;
        if (message.numbers[0] > progress) heard_locked();
        progress = message.numbers[0];
        return true;
      case Kind::started:
      case Kind::failed:
        if (!ready || start_answer || message.fd) return false;
        if (message.kind == Kind::started) {
          announced = announced_start(message.numbers);
          if (!announced) return false;
        }
        start_answer = std::move(message);
        heard_locked();
        return true;
      case Kind::part:
      case Kind::end:
      case Kind::refused:
        if (!answered_locked(std::move(message))) return false;
        heard_locked();
        return true;
      default:
        return false;
    }
  }

  // The most parts a decoder of `channels` channels may say it has made: those of the length it
  // announced or of the longest sound the page holds, whichever is more (a sound may go on past
  // an estimated length, or past a stated one that counts too few), and in every lane the parts
  // it makes ahead of the reader and a few the reader asks for at once.
  std::uint64_t most_parts_made() const {
    const std::uint64_t channels = announced->format.channels;
    return std::max(parts_of(announced->format.frames, channels), parts_of(longest_sound, channels)) +
           lane_count * (parts_ahead + 2);
  }

  // A take's answer, handed to the take that waits for it.
  bool answered_locked(protocol::Message message) {
    const std::size_t count = message.kind == Kind::part ? 4 : message.kind == Kind::end ? 3 : 1;
    if (!announced || message.numbers.size() != count ||
        (message.kind == Kind::part) != static_cast<bool>(message.fd)) {
      return false;
    }
    auto found = waiting.find(message.numbers[0]);
    if (found == waiting.end() || found->second.answer) return false;
    Answer answer{message.kind, std::nullopt, std::move(message.text)};
    if (message.kind != Kind::refused) {
      const std::uint64_t drained_now = message.numbers[count - 2];
      const std::uint64_t made = message.numbers[count - 1];
      if (drained_now > 1 || made > most_parts_made()) return false;
      if (message.kind == Kind::part) {
        // A part among those made, no larger than a whole part.
        const std::size_t channels = announced->format.channels;
        const std::uint64_t size = message.numbers[1];
        if (made <= found->second.index || size < part_header_bytes ||
            size > part_bytes(part_frames(channels), channels)) {
          return false;
        }
        auto part = shell::SharedBytes::adopt_sealed(message.fd.release(), static_cast<std::size_t>(size));
        if (!part) return false;
        answer.part = std::move(*part);
      }
      // Answers are sent from threads of their own, so a later one may carry earlier counts.
      drained = drained || drained_now != 0;
      parts_made = std::max(parts_made, made);
    }
    found->second.answer = std::move(answer);
    return true;
  }

  // Waits for the decoder's next message, or for its end: true when a message waits on the
  // socket (or the socket has closed), false once the decoder has ended. A child the decoder
  // started may still hold the socket open after it: its end is told apart from the socket's.
  bool wait_for_message() const {
    for (;;) {
      pollfd watch[2] = {{socket.get(), POLLIN, 0}, {process.get(), POLLIN, 0}};
      const nfds_t count = process ? 2 : 1;
      const int timeout = process ? -1 : static_cast<int>(step / std::chrono::milliseconds(1));
      if (::poll(watch, count, timeout) < 0 && errno != EINTR) return true;  // receive tells why
      if (count == 2 && watch[1].revents != 0) return false;
      if (watch[0].revents != 0) return true;
      if (!process && process_ended(pid)) return false;
    }
  }

  // Whether a message waits on the socket now.
  bool message_waiting() const {
    pollfd watch{socket.get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) != 0;
  }

  // The decoder's answers, read until its socket closes, it ends or it sends what it may not;
  // then the decoder is killed with its process group, and reaped.
  static void read_answers(std::shared_ptr<Link> link) {
    bool ended = false;
    for (;;) {
      if (!ended && !link->wait_for_message()) {
        // It has ended: whatever it started goes with it at once (its group cannot pass to
        // another process before it is reaped), and what it sent before is still read.
        ended = true;
        link->kill_group();
      }
      if (ended && !link->message_waiting()) break;
      // A message that cannot be read whole (cut short, malformed, with several descriptors) ends
      // the decoder as one that crashed; receive has closed what came with it.
      auto message = protocol::receive(link->socket.get());
      if (!message || !*message) break;
      std::lock_guard lock(link->mutex);
      if (!link->take_in_locked(std::move(**message))) break;
      link->changed.notify_all();
    }
    {
      std::lock_guard lock(link->mutex);
      link->gone = true;
      if (link->failure.empty() && !link->ready) {
        link->failure =
            std::string(texts::decoder_unavailable) + decoder_program_name + " ended before it started.";
      }
      link->stop_locked(texts::not_a_sound);
    }
    // Waits for the decoder to end without reaping it, so that its id stays its own while end()
    // may still signal it; ends what is left of its group; then reaps it under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(link->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(link->mutex);
    ::kill(-link->pid, SIGKILL);
    int status = 0;
    while (::waitpid(link->pid, &status, 0) < 0 && errno == EINTR) {
    }
    link->reaped = true;
  }
};

Result<std::unique_ptr<DecoderProcess>> DecoderProcess::start(const std::filesystem::path& program,
                                                              UniqueFd source, std::uint64_t size,
                                                              const DecodingLimits& limits) {
  const std::string unavailable = std::string(texts::decoder_unavailable) + decoder_program_name;
  if (program.empty()) return fail(unavailable + " was not found beside the program.");
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(unavailable + " could not be started: " + last_os_error_text());
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // The decoder's end above its descriptor number, so that the spawn's dup2 always makes a copy
  // that outlives exec (a dup2 onto itself would leave it close-on-exec).
  if (theirs.get() <= protocol::decoder_socket_fd) {
    theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, protocol::decoder_socket_fd + 1));
    if (!theirs) return fail(unavailable + " could not be started: " + last_os_error_text());
  }
  auto pid = spawn_decoder(program, theirs.get());
  if (!pid) return fail(unavailable + " could not be started: " + pid.error());
  theirs.reset();
  auto link = std::make_shared<Link>(*pid, std::move(ours), limits);
  std::thread(Link::read_answers, link).detach();

  const std::vector<std::uint64_t> request = {size, static_cast<std::uint64_t>(limits.stall.count()),
                                              static_cast<std::uint64_t>(limits.idle.count()),
                                              limits.parts_ahead};
  // A send that fails finds the decoder gone; the reader tells why.
  (void)protocol::send(link->socket.get(), Kind::start, request, {}, source.get());
  source.reset();

  // A decoder that never answers (a read that never returns, a start-up that hangs) is ended once
  // it has said nothing for the silence allowed: the caller holds no decoding it could end.
  std::unique_lock lock(link->mutex);
  link->wait_for_decoder(lock, Clock::now(), [&] { return link->start_answer || link->gone; });
  const auto& answer = link->start_answer;
  if (!answer || answer->kind != Kind::started) {
    std::string failure = answer && answer->kind == Kind::failed ? answer->text : link->failure;
    if (failure.empty()) failure = texts::not_a_sound;
    link->stop_locked(texts::no_such_decoding);
    return fail(failure);
  }
  const Announced announced = *link->announced;
  link->last_asked = Clock::now();
  lock.unlock();
  return std::unique_ptr<DecoderProcess>(
      new DecoderProcess(std::move(link), announced.format, announced.lanes));
}

DecoderProcess::~DecoderProcess() { link_->end(); }

Result<std::optional<shell::SharedBytes>> DecoderProcess::take_part(std::uint64_t index) {
  Link& link = *link_;
  std::unique_lock lock(link.mutex);
  // A sound whose every part has been made and taken answers its end, even once its decoder has
  // gone; anything else fails as the decoding did.
  const auto after_end = [&]() -> Result<std::optional<shell::SharedBytes>> {
    if (link.drained && index >= link.parts_made) return std::optional<shell::SharedBytes>();
    return fail(link.failure);
  };
  if (!link.failure.empty()) return after_end();
  const std::uint64_t request = link.next_request++;
  const auto asked = Clock::now();
  auto entry = link.waiting.emplace(request, Link::Take{index, std::nullopt}).first;
  link.last_asked = asked;
  lock.unlock();
  // A send that fails finds the decoder gone; the reader tells why.
  (void)protocol::send(link.socket.get(), Kind::take, {request, index});
  lock.lock();
  link.wait_for_decoder(lock, asked, [&] { return entry->second.answer.has_value(); });
  std::optional<Link::Answer> answer = std::move(entry->second.answer);
  link.waiting.erase(entry);
  link.last_asked = Clock::now();
  if (!answer) return after_end();
  lock.unlock();

  if (answer->kind == Kind::refused) return fail(answer->text);
  if (answer->kind == Kind::end) return std::optional<shell::SharedBytes>();
  return std::move(answer->part);
}

void DecoderProcess::end() { link_->end(); }

bool DecoderProcess::drained() const {
  std::lock_guard lock(link_->mutex);
  // The decoder answers takes on threads of their own: the answer that tells it is drained may
  // come before another part's, which is then still awaited.
  return link_->drained && link_->waiting.empty();
}

std::uint64_t DecoderProcess::parts_made() const {
  std::lock_guard lock(link_->mutex);
  return link_->parts_made;
}

bool DecoderProcess::stopped() const {
  std::lock_guard lock(link_->mutex);
  return !link_->failure.empty();
}

std::string DecoderProcess::failure() const {
  std::lock_guard lock(link_->mutex);
  return link_->failure;
}

bool DecoderProcess::unasked_since(Clock::time_point since) const {
  std::lock_guard lock(link_->mutex);
  return link_->waiting.empty() && link_->last_asked < since;
}

pid_t DecoderProcess::pid() const { return link_->pid; }

}  // namespace wug::decoding
