#include "mcp/stdio_transport.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "mcp/json_text.hpp"
#include "mcp/rpc.hpp"

namespace wug::mcp {

void ReplyStream::write_line(const std::string& text) {
  std::string line = text + "\n";
  std::lock_guard lock(write_mutex_);
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t count = ::write(fd_, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // a closed or failing output loses the reply; the work goes on
    written += static_cast<std::size_t>(count);
  }
}

void ReplyStream::line_started() {
  std::lock_guard lock(count_mutex_);
  ++running_;
}

void ReplyStream::line_finished() {
  {
    std::lock_guard lock(count_mutex_);
    --running_;
  }
  count_changed_.notify_all();
}

void ReplyStream::wait_for_lines(std::chrono::milliseconds patience) {
  std::unique_lock lock(count_mutex_);
  while (running_ > 0) {
    std::size_t before = running_;
    count_changed_.wait_for(lock, patience, [&] { return running_ < before; });
    if (running_ >= before) return;  // no line finished within the patience: give up
  }
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    auto end = buffer_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned_ = buffer_.size();
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string last = std::move(buffer_);  // a last line without LF is taken as it is
      buffer_.clear();
      scanned_ = 0;
      return last;
    }
    char chunk[65536];
    ssize_t count = ::read(fd_, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      return std::nullopt;  // a read error ends the input; a partial line is
                            // dropped
    if (count == 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

namespace {

// Decodes the code point at text[i]; false for an invalid sequence.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& code_point) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || i + length > text.size()) return false;
  char32_t value = length == 1   ? lead
                   : length == 2 ? (lead & 0x1F)
                   : length == 3 ? (lead & 0x0F)
                                 : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  i += length;
  code_point = value;
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank_line(std::string_view line) {
  std::size_t i = 0;
  char32_t code_point = 0;
  while (i < line.size()) {
    if (!decode_utf8(line, i, code_point) || !is_unicode_white_space(code_point)) return false;
  }
  return true;
}

void handle_stdio_line(const std::string& line, automation::Bridge& bridge, ReplyStream& replies) {
  std::optional<nlohmann::json> reply;
  try {
    auto parsed = parse_json_text(line);
    if (!parsed) {
      reply = error_response(nullptr, parse_error_code, "Parse error: " + parsed.error());
    } else {
      reply = handle_message(bridge, *parsed);
    }
  } catch (const std::exception& error) {
    // Nothing above should throw; if it does, the line still gets an answer.
    reply = error_response(nullptr, -32603, std::string("Internal error: ") + error.what());
  }
  if (reply) replies.write_line(automation::compact_json(*reply));
}

void serve_lines(const std::shared_ptr<automation::Bridge>& bridge, int in_fd, int out_fd,
                 const std::function<void()>& on_end) {
  auto replies = std::make_shared<ReplyStream>(out_fd);
  LineReader reader(in_fd);
  while (auto line = reader.next()) {
    // A line that is not UTF-8 is not blank: the JSON reader refuses its bytes, and it is answered
    // with a parse error like any other line that is no JSON, while reading goes on.
    if (is_blank_line(*line)) continue;
    replies->line_started();
    auto work = [line = std::move(*line), bridge, replies]() {
      handle_stdio_line(line, *bridge, *replies);
      replies->line_finished();
    };
    try {
      std::thread(work).detach();
    } catch (const std::system_error&) {
      // No thread to be had: answer this line on the reader thread instead of
      // losing it.
      work();
    }
  }
  // Requests already accepted are answered before the transport ends; a line
  // thread may wait at most for the page to become ready and for its reply, so
  // that much patience per finished line.
  const auto& timeouts = bridge->timeouts();
  replies->wait_for_lines(timeouts.ready + timeouts.reply + std::chrono::seconds(5));
  on_end();
}

void serve_stdio(std::shared_ptr<automation::Bridge> bridge) {
  serve_lines(bridge, STDIN_FILENO, STDOUT_FILENO, [&bridge] {
    if (auto app = bridge->app()) {
      app->request_exit(0);
      return;
    }
    std::fflush(nullptr);
    ::_exit(0);
  });
}

}  // namespace wug::mcp
