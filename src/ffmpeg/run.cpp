#include "ffmpeg/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ffmpeg/locate.hpp"
#include "ffmpeg/pipe_thread.hpp"
#include "ffmpeg/texts.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"
#include "lib/unique_fd.hpp"

extern char** environ;

namespace wug::ffmpeg {

namespace {

using Clock = std::chrono::steady_clock;

// The largest piece handed to one write(); larger counts are not portable.
constexpr std::size_t kMaxWritePiece = 2'147'483'647;
// Standard output is read one byte past the largest result, so that a longer output is noticed.
constexpr std::size_t kOutputReadLimit = kMaxOutputBytes + 1;
// Bounds how late an ended child is noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Pipes for the bulk streams are widened to this size (the usual system-wide maximum for
// unprivileged programs), so that FFmpeg and the run trade megabytes, not 64 KiB pieces, per
// wake-up; a refusal leaves the default size. One read() takes at most as much.
constexpr int kWidePipeBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = kWidePipeBytes;

// How a reader of a bulk stream lets data gather. FFmpeg writes a pipe in small pieces (one per
// packet, a few KiB each); a reader that waits on the pipe is woken for every piece, and those
// wake-ups cost FFmpeg more than the copying. Once a stream has proved large, a read that found
// little in the pipe is followed by a short pause, so the next read takes what gathered
// meanwhile. The pause is far below what fills a wide pipe, so FFmpeg does not wait for it.
struct ReadPacing {
  std::size_t after_bytes;  // pace only once this much has been read
  std::size_t small_read;   // a read below this found the pipe nearly empty
  std::chrono::microseconds pause;
};
constexpr ReadPacing kBulkPacing{1024 * 1024, 256 * 1024, std::chrono::microseconds(500)};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Moves fd above the three standard descriptors, keeping close-on-exec, so that the child's
// dup2 onto 0, 1 or 2 never meets the same number (which would leave close-on-exec set).
Status lift_above_standard(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return fail(last_os_error_text());
  fd = UniqueFd(lifted);
  return {};
}

// Both ends close on exec: the child keeps only what is duplicated onto its standard streams.
Result<Pipe> make_pipe(std::optional<int> wide_bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (wide_bytes) ::fcntl(fds[1], F_SETPIPE_SZ, *wide_bytes);  // best effort
  if (auto lifted = lift_above_standard(pipe.read); !lifted) return fail(lifted.error());
  if (auto lifted = lift_above_standard(pipe.write); !lifted) return fail(lifted.error());
  return pipe;
}

// Owns a posix_spawn file-actions object for the length of one spawn.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Owns a posix_spawn attributes object for the length of one spawn.
class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The child's process id, or the system error number when it could not be started.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts `path` with `arguments`, its standard streams on the given pipe ends and no other
// descriptor open: whatever else the program holds that is not closed on exec (descriptors that
// libraries open without it, connections the HTTP library accepts) would stay open in FFmpeg for
// as long as it runs.
Spawned spawn_child(const std::string& path, const std::vector<std::string>& arguments, int stdin_fd,
                    int stdout_fd, int stderr_fd) {
  SpawnActions actions;
  int error = ::posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, STDIN_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (error != 0) return {-1, error};

  // The program ignores SIGPIPE and worker threads may block signals; the child starts with the
  // usual dispositions and an empty mask, as any program expects. It leads a process group of its
  // own, so that a forced stop reaches whatever it started too (a wrapper script that does not
  // exec leaves FFmpeg as its child, holding the pipes).
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  if (error == 0) error = ::posix_spawnattr_setpgroup(attributes.get(), 0);
  if (error == 0) {
    error = ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (error != 0) return {-1, error};

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  error = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) return {-1, error};
  return {pid, 0};
}

// A descriptor that becomes readable when the process ends (close-on-exec), or -1 where the
// kernel offers none.
int open_process_handle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Sends SIGKILL to the child's whole process group, then waits without a time limit until the
// child has ended, leaving it unreaped; neither outcome is needed. The child is reaped only when
// the run returns, so until then its id, which is also the group's, cannot pass to another
// process. Through the process handle, when there is one, the signal to the child itself cannot
// reach another process even so.
void stop_group(pid_t pid, const UniqueFd& child) {
  ::kill(-pid, SIGKILL);
  if (child) {
    ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid, SIGKILL);
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Reaps the ended child.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// What the run shares with its three pipe threads: a stop that ends their waits on the pipes,
// and a count of the threads still running, so that the run can wait for them until its time
// limit and no longer. Anything else holding a pipe open (a process that left the child's group)
// must not hold the run. Thread: the run and its pipe threads; a detached thread keeps it alive.
class PipeGate {
 public:
  static constexpr int kThreads = 3;  // the writer and the two readers

  static Result<std::shared_ptr<PipeGate>> create() {
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) return fail(last_os_error_text());
    return std::make_shared<PipeGate>(UniqueFd(stop));
  }
  explicit PipeGate(UniqueFd stop) : stop_(std::move(stop)) {}

  int stop_fd() const { return stop_.get(); }
  void stop() const {
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
  }
  void thread_finished() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
  // True when all three threads have finished by the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return running_ == 0; });
  }

 private:
  UniqueFd stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = kThreads;
};

// Marks a pipe thread finished when its work ends, whichever way. Thread: the pipe thread's own.
class FinishedOnExit {
 public:
  explicit FinishedOnExit(std::shared_ptr<PipeGate> gate) : gate_(std::move(gate)) {}
  ~FinishedOnExit() { gate_->thread_finished(); }
  FinishedOnExit(const FinishedOnExit&) = delete;
  FinishedOnExit& operator=(const FinishedOnExit&) = delete;

 private:
  std::shared_ptr<PipeGate> gate_;
};

enum class PipeWait { ready, stopped };

// Waits until fd is ready for `events` or the run stops its pipe threads; a failed poll is the
// system error text.
Result<PipeWait> wait_for_pipe(int fd, short events, const PipeGate& gate) {
  for (;;) {
    pollfd entries[2] = {{gate.stop_fd(), POLLIN, 0}, {fd, events, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (entries[0].revents != 0) return PipeWait::stopped;
    if (entries[1].revents != 0) return PipeWait::ready;
  }
}

// Writes the whole input, then closes the pipe (also after a failure or a stop) and frees the copy.
Status write_input(UniqueFd fd, std::string input, const PipeGate& gate) {
  // A write to a pipe whose reader has gone raises SIGPIPE for this thread; kept blocked here it
  // stays pending on this thread (and ends with it), and write() reports EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  // Written without blocking, so that a stop is noticed between pieces.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  Status outcome;
  std::size_t written = 0;
  while (written < input.size()) {
    const std::size_t piece = std::min(input.size() - written, kMaxWritePiece);
    const ssize_t count = ::write(fd.get(), input.data() + written, piece);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        auto waited = wait_for_pipe(fd.get(), POLLOUT, gate);
        if (waited && *waited == PipeWait::ready) continue;
        outcome = waited ? fail(std::string(texts::kTimedOut)) : fail(waited.error());
        break;
      }
      outcome = fail(last_os_error_text());
      break;
    }
    if (count == 0) {
      outcome = fail(std::string(texts::kWriteZero));
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  fd.reset();
  std::string().swap(input);
  return outcome;
}

// Reads until end of file, a read error, `limit` bytes or a stop, then closes the pipe. The
// result grows with what is read, never beyond `limit`; a stop delivers what was read so far.
Result<std::string> read_output(UniqueFd fd, std::size_t limit, std::optional<ReadPacing> pacing,
                                const PipeGate& gate) {
  // Read without blocking, so that a stop is noticed while the pipe stays open and quiet.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  std::string data;
  const std::size_t chunk_size = std::min(kReadChunk, limit);
  const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  while (data.size() < limit) {
    const std::size_t want = std::min(chunk_size, limit - data.size());
    const ssize_t count = ::read(fd.get(), chunk.get(), want);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        auto waited = wait_for_pipe(fd.get(), POLLIN, gate);
        if (!waited) return fail(waited.error());
        if (*waited == PipeWait::stopped) break;
        continue;
      }
      return fail(last_os_error_text());
    }
    if (count == 0) break;
    const std::size_t needed = data.size() + static_cast<std::size_t>(count);
    if (needed > data.capacity()) data.reserve(std::min(limit, std::max(needed, 2 * data.capacity())));
    data.append(chunk.get(), static_cast<std::size_t>(count));
    if (pacing && data.size() >= pacing->after_bytes &&
        static_cast<std::size_t>(count) < pacing->small_read) {
      std::this_thread::sleep_for(pacing->pause);
    }
  }
  return data;
}

// Waits out one poll interval, but wakes as soon as the child ends, so that a finished run is
// not held back for the rest of the interval. `child` is a process handle (pidfd) of the child;
// without one this is a plain sleep. A signal does not cut the wait short.
void wait_one_interval(const UniqueFd& child) {
  const auto until = Clock::now() + kPollInterval;
  while (child) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd entry{child.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready >= 0) return;  // the child ended, or the interval is over
    if (errno != EINTR) break;
  }
  std::this_thread::sleep_until(until);
}

bool exited_successfully(const siginfo_t& info) { return info.si_code == CLD_EXITED && info.si_status == 0; }

}  // namespace

Result<std::string> run_ffmpeg(const std::vector<std::string>& arguments, std::string input,
                               const RunLimits& limits) {
  auto path = locate_ffmpeg();
  if (!path) return fail(path.error());

  auto start_failure = [](int error_number) {
    return fail(std::string(texts::kCouldNotStart) + os_error_text(error_number));
  };
  auto stdin_pipe = make_pipe(kWidePipeBytes);
  if (!stdin_pipe) return fail(std::string(texts::kCouldNotStart) + stdin_pipe.error());
  auto stdout_pipe = make_pipe(kWidePipeBytes);
  if (!stdout_pipe) return fail(std::string(texts::kCouldNotStart) + stdout_pipe.error());
  auto stderr_pipe = make_pipe(std::nullopt);
  if (!stderr_pipe) return fail(std::string(texts::kCouldNotStart) + stderr_pipe.error());

  const auto spawned = spawn_child(*path, arguments, stdin_pipe->read.get(), stdout_pipe->write.get(),
                                   stderr_pipe->write.get());
  if (spawned.error != 0) return start_failure(spawned.error);
  const pid_t pid = spawned.pid;
  const UniqueFd child_handle(open_process_handle(pid));
  // The child holds its own copies now; ours would keep its output pipes from ever ending.
  stdin_pipe->read.reset();
  stdout_pipe->write.reset();
  stderr_pipe->write.reset();

  auto created = PipeGate::create();
  if (!created) {
    stop_group(pid, child_handle);
    reap(pid);
    return fail(std::string(texts::kCouldNotStart) + created.error());
  }
  const std::shared_ptr<PipeGate> gate = *created;

  // Each thread counts as finished once its work has ended, whichever way.
  auto pipe_work = [&gate](auto work) {
    return [gate, work = std::move(work)]() mutable {
      const FinishedOnExit finished(gate);
      return work(*gate);
    };
  };
  std::optional<PipeThread<Status>> writer;
  std::optional<PipeThread<Result<std::string>>> output_reader;
  std::optional<PipeThread<Result<std::string>>> error_reader;
  try {
    writer.emplace(pipe_work(
        [fd = std::move(stdin_pipe->write), bytes = std::move(input)](const PipeGate& gate) mutable {
          return write_input(std::move(fd), std::move(bytes), gate);
        }));
    output_reader.emplace(pipe_work([fd = std::move(stdout_pipe->read)](const PipeGate& gate) mutable {
      return read_output(std::move(fd), kOutputReadLimit, kBulkPacing, gate);
    }));
    error_reader.emplace(pipe_work([fd = std::move(stderr_pipe->read)](const PipeGate& gate) mutable {
      return read_output(std::move(fd), kMaxErrorOutputBytes, std::nullopt, gate);
    }));
  } catch (const std::system_error& error) {
    // The pipe ends of threads that never started are closed with their closures; the stop ends
    // the waits of those that did, so they finish and can be joined.
    stop_group(pid, child_handle);
    gate->stop();
    if (writer) (void)writer->join();
    if (output_reader) (void)output_reader->join();
    reap(pid);
    return start_failure(error.code().value());
  }
  const auto start = Clock::now();
  const auto deadline = start + limits.time_limit;

  // The child's end is observed without reaping it (WNOWAIT): until the run reaps it at the end,
  // its id, which is also its group's, stays its own, so the group can still be signalled.
  std::optional<std::string> wait_error;
  siginfo_t ended{};
  bool child_held = true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) {
        ended = info;
        break;
      }
      if (Clock::now() >= deadline) {
        stop_group(pid, child_handle);
        wait_error = std::string(texts::kTimedOut);
        break;
      }
      wait_one_interval(child_handle);
      continue;
    }
    if (errno == EINTR) continue;
    // The child is out of reach (reaped by someone else): only its process handle may be signalled.
    wait_error = last_os_error_text();
    child_held = false;
    if (child_handle) ::syscall(SYS_pidfd_send_signal, child_handle.get(), SIGKILL, nullptr, 0);
    break;
  }

  // The pipes end when every process holding them has gone. Whatever the child started may hold
  // them past its end, even outside its group: the run waits for them only until its time limit.
  if (!gate->wait_until(deadline)) {
    if (child_held) ::kill(-pid, SIGKILL);
    gate->stop();
    if (!wait_error) wait_error = std::string(texts::kTimedOut);
  }
  if (child_held) reap(pid);

  // Readers that are not joined are detached when they go out of scope; they end by themselves
  // once their pipe reaches end of file or the run has stopped them.
  auto written = writer->join();
  if (!written) return fail(std::string(texts::kInputFailed));
  auto output = output_reader->join();
  if (!output) return fail(std::string(texts::kOutputFailed));
  if (!output->ok()) return fail(output->error());
  auto error_output = error_reader->join();
  if (!error_output) return fail(std::string(texts::kErrorOutputFailed));
  if (!error_output->ok()) return fail(error_output->error());
  if (wait_error) return fail(std::move(*wait_error));
  if (!exited_successfully(ended)) {
    return fail(std::string(texts::kFailed) + lossy_utf8(error_output->value()));
  }
  if (!written->ok()) return fail(written->error());
  if (output->value().size() > kMaxOutputBytes) return fail(std::string(texts::kOutputTooLarge));
  return std::move(*output).value();
}

}  // namespace wug::ffmpeg
