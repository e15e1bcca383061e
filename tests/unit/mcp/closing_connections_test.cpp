#include "mcp/closing_connections.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace wug::mcp {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both ends of a fresh TCP connection on loopback: the client's and the accepted one.
std::pair<int, int> tcp_pair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {client, server};
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What the client reads until the end, and whether the end came as a reset.
struct Reading {
  std::string text;
  bool reset = false;
};

Reading read_to_end(int fd) {
  Reading reading;
  char buffer[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 20000) <= 0) return reading;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      reading.text.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    reading.reset = got < 0;
    return reading;
  }
}

// Sends `piece` every 20 ms until a send fails (the connection's other end is closed for good, so
// the previous piece was answered with a reset), for a minute at most; how long since `start`.
Clock::duration until_sends_fail(int fd, Clock::time_point start, const std::string& piece = " ") {
  while (Clock::now() - start < 60s && send_text(fd, piece)) std::this_thread::sleep_for(20ms);
  return Clock::now() - start;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class ClosingConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

// A client still sending its request when it is answered sends the rest in pieces, reads the
// answer to its orderly end and closes; the connection is then closed, and the waiting thread
// ends.
TEST_F(ClosingConnectionsTest, AClientStillSendingReadsItsAnswerToTheEnd) {
  const std::size_t threads_before = thread_count();
  auto [client, server] = tcp_pair();
  {
    ClosingConnections closing(8, 20s, 1 << 20);
    ASSERT_TRUE(send_text(server, "answer"));
    closing.close(server);
    bool sent = true;
    for (int piece = 0; piece < 4; ++piece) {
      std::this_thread::sleep_for(50ms);
      sent = sent && send_text(client, std::string(1000, 'b'));
    }
    EXPECT_TRUE(sent) << "the rest of the request was refused";
    const Reading reading = read_to_end(client);
    EXPECT_EQ(reading.text, "answer");
    EXPECT_FALSE(reading.reset);
  }
  ::close(client);
  const auto until = Clock::now() + 20s;
  while (thread_count() > threads_before && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), threads_before) << "the waiting thread did not end";
}

// A client that neither closes nor stops sending is read from until the wait is over, and then
// the connection is closed.
TEST_F(ClosingConnectionsTest, AConnectionIsClosedWhenItsWaitIsOver) {
  constexpr auto wait = 500ms;
  auto [client, server] = tcp_pair();
  ClosingConnections closing(8, wait, 1 << 20);
  const auto start = Clock::now();
  closing.close(server);
  const auto held = until_sends_fail(client, start);
  EXPECT_GE(held, wait);
  EXPECT_LT(held, 30s);
  ::close(client);
}

// A client that sends more than the bytes a connection may take is closed once they are read.
TEST_F(ClosingConnectionsTest, AConnectionIsClosedWhenItsBytesAreRead) {
  auto [client, server] = tcp_pair();
  ClosingConnections closing(8, 60s, 64 * 1024);
  closing.close(server);
  EXPECT_LT(until_sends_fail(client, Clock::now(), std::string(16 * 1024, 'b')), 30s);  // far within the wait
  ::close(client);
}

// Beyond the most connections that may wait at once, a connection is closed at once, while those
// waiting go on being read.
TEST_F(ClosingConnectionsTest, AConnectionBeyondTheMostIsClosedAtOnce) {
  auto [first_client, first_server] = tcp_pair();
  auto [second_client, second_server] = tcp_pair();
  ClosingConnections closing(1, 60s, 1 << 20);
  closing.close(first_server);
  closing.close(second_server);
  EXPECT_LT(until_sends_fail(second_client, Clock::now()), 30s);  // far within the minute's wait
  for (int piece = 0; piece < 5; ++piece) {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(send_text(first_client, " ")) << "the waiting connection was closed";
  }
  ::close(first_client);
  ::close(second_client);
}

}  // namespace
}  // namespace wug::mcp
