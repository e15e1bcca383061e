// MCP over standard input/output: newline-delimited JSON-RPC, one message per
// line in, one reply per line out, each line handled on a thread of its own.
// Thread: serve_stdio is the body of the reader thread; line threads are
// started by it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "automation/bridge.hpp"
#include "lib/text.hpp"

namespace wug::mcp {

// The reply stream: one output descriptor behind one mutex, so reply lines
// never interleave. It also counts the line threads still at work, so that the
// end of input can wait for their replies. Thread: any.
class ReplyStream {
 public:
  explicit ReplyStream(int fd) : fd_(fd) {}
  // Writes the text and one line feed while holding the lock; failures are
  // ignored.
  void write_line(const std::string& text);

  void line_started();
  void line_finished();
  // Waits until no line thread is at work; gives up when none finished for
  // `patience`.
  void wait_for_lines(std::chrono::milliseconds patience);

 private:
  int fd_;
  std::mutex write_mutex_;
  std::mutex count_mutex_;
  std::condition_variable count_changed_;
  std::size_t running_ = 0;
};

// Splits standard input into lines: LF ends a line (a CR before it is dropped);
// the last line may lack its LF. Reads are retried when a signal interrupts
// them. Thread: one reader.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or nothing at the end of input or on a read error.
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

// True when the text is empty or holds only Unicode white space (the text must
// be UTF-8).
bool is_blank_line(std::string_view line);

// The body of one line thread: parse, dispatch, write the reply if there is
// one.
void handle_stdio_line(const std::string& line, automation::Bridge& bridge, ReplyStream& replies);

// Reads lines from `in_fd` until the input ends or a read fails; hands each
// non-blank line to a new detached thread (a line that is not UTF-8 gets a parse
// error); then waits for the line threads to write their replies and calls
// `on_end`.
void serve_lines(const std::shared_ptr<automation::Bridge>& bridge, int in_fd, int out_fd,
                 const std::function<void()>& on_end);

// The standard-input transport: serve_lines over descriptors 0 and 1, then asks
// the application to exit with status 0 (or ends the process at once when the
// application handle is not stored).
void serve_stdio(std::shared_ptr<automation::Bridge> bridge);

}  // namespace wug::mcp
