#include "ffmpeg/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "ffmpeg/locate.hpp"
#include "lib/text.hpp"
#include "ffmpeg/pipe_thread.hpp"
#include "ffmpeg/texts.hpp"
#include "ffmpeg/unique_fd.hpp"
#include "lib/os_error.hpp"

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

// Starts `path` with `arguments`, its standard streams on the given pipe ends.
Spawned spawn_child(const std::string& path, const std::vector<std::string>& arguments,
                    int stdin_fd, int stdout_fd, int stderr_fd) {
  SpawnActions actions;
  int error = ::posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, STDIN_FILENO);
  if (error == 0)
    error = ::posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
  if (error == 0)
    error = ::posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
  if (error != 0) return {-1, error};

  // The program ignores SIGPIPE and worker threads may block signals; the child starts with the
  // usual dispositions and an empty mask, as any program expects.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  if (error == 0) {
    error = ::posix_spawnattr_setflags(attributes.get(),
                                       POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

// Sends SIGKILL, then waits without a time limit until the child has ended; neither outcome is
// needed. Through the process handle, when there is one, the signal cannot reach another
// process that reuses the id after someone else reaped the child.
void kill_and_reap(pid_t pid, const UniqueFd& child) {
  if (child) {
    ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Writes the whole input, then closes the pipe (also after a failure) and frees the copy.
Status write_input(UniqueFd fd, std::string input) {
  // A write to a pipe whose reader has gone raises SIGPIPE for this thread; kept blocked here it
  // stays pending on this thread (and ends with it), and write() reports EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  Status outcome;
  std::size_t written = 0;
  while (written < input.size()) {
    const std::size_t piece = std::min(input.size() - written, kMaxWritePiece);
    const ssize_t count = ::write(fd.get(), input.data() + written, piece);
    if (count < 0) {
      if (errno == EINTR) continue;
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

// Reads until end of file, a read error or `limit` bytes, then closes the pipe. The result grows
// with what is read, never beyond `limit`.
Result<std::string> read_output(UniqueFd fd, std::size_t limit, std::optional<ReadPacing> pacing) {
  std::string data;
  const std::size_t chunk_size = std::min(kReadChunk, limit);
  const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  while (data.size() < limit) {
    const std::size_t want = std::min(chunk_size, limit - data.size());
    const ssize_t count = ::read(fd.get(), chunk.get(), want);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (count == 0) break;
    const std::size_t needed = data.size() + static_cast<std::size_t>(count);
    if (needed > data.capacity())
      data.reserve(std::min(limit, std::max(needed, 2 * data.capacity())));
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

bool exited_successfully(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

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

  const auto spawned = spawn_child(*path, arguments, stdin_pipe->read.get(),
                                   stdout_pipe->write.get(), stderr_pipe->write.get());
  if (spawned.error != 0) return start_failure(spawned.error);
  const pid_t pid = spawned.pid;
  const UniqueFd child_handle(open_process_handle(pid));
  // The child holds its own copies now; ours would keep its output pipes from ever ending.
  stdin_pipe->read.reset();
  stdout_pipe->write.reset();
  stderr_pipe->write.reset();

  std::optional<PipeThread<Status>> writer;
  std::optional<PipeThread<Result<std::string>>> output_reader;
  std::optional<PipeThread<Result<std::string>>> error_reader;
  try {
    writer.emplace([fd = std::move(stdin_pipe->write), bytes = std::move(input)]() mutable {
      return write_input(std::move(fd), std::move(bytes));
    });
    output_reader.emplace([fd = std::move(stdout_pipe->read)]() mutable {
      return read_output(std::move(fd), kOutputReadLimit, kBulkPacing);
    });
    error_reader.emplace([fd = std::move(stderr_pipe->read)]() mutable {
      return read_output(std::move(fd), kMaxErrorOutputBytes, std::nullopt);
    });
  } catch (const std::system_error& error) {
    // The pipe ends of threads that never started are closed with their closures; stopping the
    // child ends the pipes of those that did, so they finish and can be joined.
    kill_and_reap(pid, child_handle);
    if (writer) (void)writer->join();
    if (output_reader) (void)output_reader->join();
    return start_failure(error.code().value());
  }
  const auto start = Clock::now();

  std::optional<std::string> wait_error;
  int status = 0;
  for (;;) {
    const pid_t answer = ::waitpid(pid, &status, WNOHANG);
    if (answer == pid) break;
    if (answer == 0) {
      if (Clock::now() - start >= limits.time_limit) {
        kill_and_reap(pid, child_handle);
        wait_error = std::string(texts::kTimedOut);
        break;
      }
      wait_one_interval(child_handle);
      continue;
    }
    if (errno == EINTR) continue;
    wait_error = last_os_error_text();
    kill_and_reap(pid, child_handle);
    break;
  }

  // Readers that are not joined are detached when they go out of scope; they end by themselves
  // once their pipe reaches end of file.
  auto written = writer->join();
  if (!written) return fail(std::string(texts::kInputFailed));
  auto output = output_reader->join();
  if (!output) return fail(std::string(texts::kOutputFailed));
  if (!output->ok()) return fail(output->error());
  auto error_output = error_reader->join();
  if (!error_output) return fail(std::string(texts::kErrorOutputFailed));
  if (!error_output->ok()) return fail(error_output->error());
  if (wait_error) return fail(std::move(*wait_error));
  if (!exited_successfully(status)) {
    return fail(std::string(texts::kFailed) + lossy_utf8(error_output->value()));
  }
  if (!written->ok()) return fail(written->error());
  if (output->value().size() > kMaxOutputBytes) return fail(std::string(texts::kOutputTooLarge));
  return std::move(*output).value();
}

}  // namespace wug::ffmpeg
