#include "mcp/http_endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/os_error.hpp"
#include "lib/unique_fd.hpp"
#include "mcp/closing_connections.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/socket_owner.hpp"
#include "mcp/texts.hpp"

namespace wug::automation {

namespace {

using Clock = std::chrono::steady_clock;

// Whether `fd` becomes ready for `events` within `timeout` (a hang-up counts as ready). A `wake`
// descriptor (an eventfd, -1 for none) that is signalled first, or meanwhile, makes the answer
// false at once.
template <typename Duration>
bool ready(int fd, short events, Duration timeout, int wake = -1) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  for (;;) {
    pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int answer = ::poll(entries, wake >= 0 ? 2 : 1,
                              static_cast<int>(std::max<decltype(milliseconds)>(milliseconds, 0)));
    if (answer < 0 && errno == EINTR) continue;
    if (wake >= 0 && entries[1].revents != 0) return false;
    return answer > 0 && (entries[0].revents & (events | POLLHUP)) != 0;
  }
}

// Refused connections are closed in order (ClosingConnections): each waits for its client to
// finish sending and close for this long at most. Clients send a request at once and close on the
// answer's Connection: close; a client that pauses while sending is still waited for.
constexpr std::chrono::seconds refused_wait{1};

// The most a refused connection's end takes of what its client still sends: one request's worth.
constexpr std::size_t refused_bytes = wug::mcp::max_request_head + wug::mcp::max_request_body + 1;

// The most refused connections waiting at once; a flood beyond is closed at once. Far more than
// a burst of local clients brings within the wait, and each is a connection accepted already.
constexpr std::size_t max_refused_waiting = 1024;

// How many connections may wait to be accepted. A burst of clients that connect at once, faster
// than the accept thread takes them, fills the queue; the kernel then answers further connections
// with SYN cookies, and resets one whose client sends a second piece (a body apart from its header
// section) before the first has been taken: the client gets no answer at all. A queue as long as
// the connections the endpoint holds and closes in order (places, places given up, refused
// connections waiting) keeps bursts of a thousand from that. The system caps it (somaxconn).
constexpr int http_listen_backlog =
    static_cast<int>(2 * wug::mcp::max_http_connections + max_refused_waiting);

// One accepted connection as the library reads and writes it: first the bytes this
// program has already read (the header section it judged, and any body bytes that
// came with it), then the socket. Reads and writes wait at most the library's
// time-outs; no read of the request waits past its deadline, and a signal on `wake`
// (the connection gave its place up) ends every read of the request at once, while
// answers are still written. Thread: the connection's own thread.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, int wake, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout, Clock::time_point request_deadline)
      : fd_(fd),
        wake_(wake),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout),
        request_deadline_(request_deadline) {}

  enum class Head { complete, too_large, ended };

  // Reads until the header section has ended, taking at most `limit` bytes, until `deadline`
  // at the latest.
  Head read_head(std::size_t limit, Clock::time_point deadline) {
    char chunk[16384];
    for (;;) {
      const std::size_t end = wug::mcp::http_head_end(buffered_);
      if (end != std::string::npos) {
        head_length_ = end;
        return Head::complete;
      }
      if (buffered_.size() >= limit) return Head::too_large;
      const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !ready(fd_, POLLIN, std::min(read_timeout_, left), wake_)) return Head::ended;
      const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, limit - buffered_.size()), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Head::ended;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::string_view head() const { return std::string_view(buffered_).substr(0, head_length_); }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = write(data.data(), data.size());
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool is_readable() const override { return offset_ < buffered_.size() || request_readable(); }
  bool is_writable() const override { return ready(fd_, POLLOUT, write_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < buffered_.size()) {
      const std::size_t count = std::min(size, buffered_.size() - offset_);
      std::memcpy(ptr, buffered_.data() + offset_, count);
      offset_ += count;
      return static_cast<ssize_t>(count);
    }
    if (!request_readable()) return -1;
    for (;;) {
      const ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!ready(fd_, POLLOUT, write_timeout_)) return -1;
    for (;;) {
      const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Whether more of the request can be read from the socket within the wait for one read and
  // before the request's deadline.
  bool request_readable() const {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(request_deadline_ - Clock::now());
    return left.count() > 0 && ready(fd_, POLLIN, std::min(read_timeout_, left), wake_);
  }

  void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    port = 0;
    if (query(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    }
    ip = text;
  }

  int fd_;
  int wake_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  Clock::time_point request_deadline_;
  std::string buffered_;
  std::size_t head_length_ = 0;
  std::size_t offset_ = 0;
};

// The places for connections at once (max_http_connections), and which connections may give
// theirs up: those whose whole request has not yet been read. A connection holds its place from
// its acceptance on, so it can be asked to give it up before its thread has started. Thread:
// admit and cancel on the accept thread; serve, given_up and leave on each connection's own
// thread; every member takes the one short lock.
class ConnectionSlots {
 public:
  // Takes a place for the accepted connection `fd`, whose thread's reads of its request end when
  // `wake` (an eventfd) is signalled. When every place is taken, the oldest connection still
  // before its request gives up its place: its wake is signalled, and its thread stops reading,
  // answers 503 (or what the request's header section alone is answered), leaves and hands the
  // connection on to be closed in order. False: no place to be had.
  bool admit(int fd, int wake) {
    std::lock_guard lock(mutex_);
    // Places given up but not yet left still hold two descriptors and a thread: at most as many
    // again as there are places.
    if (entries_.size() >= 2 * wug::mcp::max_http_connections) return false;
    const auto given_up = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [](const Entry& e) { return e.state == State::given_up; }));
    if (entries_.size() - given_up >= wug::mcp::max_http_connections) {
      auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return e.state == State::waiting; });
      if (oldest == entries_.end()) return false;
      const std::uint64_t one = 1;
      (void)!::write(oldest->wake, &one, sizeof one);
      oldest->state = State::given_up;
    }
    entries_.push_back(Entry{fd, wake, State::waiting});
    return true;
  }
  // Returns the place taken for a connection that did not start.
  void cancel(int fd) { leave(fd); }
  // The connection's whole request (header section and body) has arrived: it is being served and
  // keeps its place. False when the place was given up meanwhile.
  bool serve(int fd) {
    std::lock_guard lock(mutex_);
    auto entry = find(fd);
    if (entry == entries_.end() || entry->state != State::waiting) return false;
    entry->state = State::serving;
    return true;
  }
  // Whether the connection has given its place up to a newer one.
  bool given_up(int fd) {
    std::lock_guard lock(mutex_);
    auto entry = find(fd);
    return entry != entries_.end() && entry->state == State::given_up;
  }
  // Frees the connection's place; called before its socket and wake are closed, so that admit()
  // never signals a descriptor that has been reused.
  void leave(int fd) {
    std::lock_guard lock(mutex_);
    if (auto entry = find(fd); entry != entries_.end()) entries_.erase(entry);
  }

 private:
  // waiting: the request has not yet wholly arrived.
  enum class State { waiting, serving, given_up };
  struct Entry {
    int fd;
    int wake;
    State state;
  };
  std::vector<Entry>::iterator find(int fd) {
    return std::find_if(entries_.begin(), entries_.end(), [fd](const Entry& e) { return e.fd == fd; });
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;  // the connections holding places, oldest first
};

// Set on the accept thread while it hands the accepted connection on.
thread_local bool on_accept_thread = false;

// The socket of the connection that this thread serves.
thread_local int connection_of_this_thread = -1;

// The first time no connection's owner can be found on this machine, standard error says why
// every connection is refused; later connections refused for the same reason say nothing.
void report_if_owner_lookup_unavailable(int fd) {
  static std::atomic<bool> reported{false};
  if (reported.load()) return;
  auto reason = wug::mcp::owner_lookup_unavailable(fd);
  if (!reason || reported.exchange(true)) return;
  std::cerr << "wugsound: " << wug::mcp::texts::owner_lookup_unavailable_notice(*reason) << "\n";
}

// The library's server with access to its listening socket. Every accepted
// connection is first checked for its owner, then judged by its header section as
// it arrived, before the library parses it: the library would answer unknown
// methods before the Host check, drop empty header values, decode percent escapes
// in header values, wait for the body of a request that declares none, and read
// header lines without limit.
// Thread: any (the library's own locking); connections run on their own threads.
class LibraryServer : public httplib::Server, public std::enable_shared_from_this<LibraryServer> {
 public:
  explicit LibraryServer(const wug::mcp::HttpDeadlines& deadlines) : deadlines_(deadlines) {}

  int listening_socket() const { return svr_sock_; }

  // Called by a request handler on its connection's thread once the whole body has been read:
  // the connection keeps its place while its request is answered. False when it has given its
  // place up meanwhile.
  bool request_arrived() { return slots_.serve(connection_of_this_thread); }

  // Whether the connection of this thread has given its place up (a read of its request that
  // failed may have failed for that reason).
  bool place_given_up() { return slots_.given_up(connection_of_this_thread); }

  // Answers a request from its header section, or leaves it to the library. Set
  // before the server starts.
  std::function<std::optional<wug::mcp::HttpReply>(std::string_view head)> judge_head;

 private:
  // On the accept thread: the accepted connection takes a place and gets a new detached thread of
  // its own, which holds the server alive until the connection ends, so a request already handed
  // over is answered after a stop. A connection without a place (or without a thread to be had) is
  // answered 503 here.
  bool process_and_close_socket(socket_t sock) override {
    // The library accepts without close-on-exec: programs started meanwhile (FFmpeg, the system
    // opener) would hold the client's connection open for as long as they run.
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    if (!on_accept_thread) return serve_connection(sock, UniqueFd());
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake && slots_.admit(sock, wake.get())) {
      try {
        std::thread([server = shared_from_this(), sock, wake = std::move(wake)]() mutable {
          server->serve_connection(sock, std::move(wake));
        }).detach();
        return true;
      } catch (const std::system_error&) {
        slots_.cancel(sock);
      }
    }
    // One write that cannot wait; what the client sent is drained elsewhere, and the accept
    // thread goes on at once.
    const std::string busy = wug::mcp::format_http_reply(wug::mcp::busy_response());
    ::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    refused_.close(sock);
    return false;
  }

  // Serves one connection that has a place, on its own thread; `wake` ends the reads of its
  // request when it gives its place up.
  bool serve_connection(socket_t sock, UniqueFd wake) {
    connection_of_this_thread = sock;
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const auto accepted = Clock::now();
    const auto request_deadline = accepted + deadlines_.request;
    const auto head_deadline = std::min(accepted + deadlines_.head, request_deadline);
    ConnectionStream stream(sock, wake.get(), seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                            seconds(write_timeout_sec_) + microseconds(write_timeout_usec_),
                            request_deadline);
    bool served = false;
    std::optional<wug::mcp::HttpReply> refusal;
    // Before a byte of the request is read: only the user running the editor is served.
    const auto owner = wug::mcp::peer_socket_owner(sock);
    if (!owner) report_if_owner_lookup_unavailable(sock);
    if (!owner || *owner != ::geteuid()) {
      refusal = wug::mcp::foreign_user_response();
    } else {
      switch (stream.read_head(wug::mcp::max_request_head, head_deadline)) {
        case ConnectionStream::Head::complete:
          refusal = judge_head(stream.head());
          // Not answered from its head: the request declares a body. The connection keeps its
          // place once the handler has read the whole body (request_arrived); until then it may
          // give it up like a connection whose head is still arriving, and is answered 503 while
          // its body may still be arriving.
          if (!refusal) {
            bool closed = false;
            served = process_request(stream, true, closed, nullptr);
          }
          break;
        case ConnectionStream::Head::too_large:
          refusal = wug::mcp::too_large_response();
          break;
        case ConnectionStream::Head::ended:
          // Its place went to a newer connection before the header section had been read: the
          // client is told to come back (a client that has gone reads nothing).
          if (slots_.given_up(sock)) refusal = wug::mcp::busy_response();
          break;
      }
    }
    if (refusal) served = stream.write_all(wug::mcp::format_http_reply(*refusal));
    // Refused, or answered 503 after giving its place up: the client may still be sending.
    const bool close_in_order = refusal || slots_.given_up(sock);
    connection_of_this_thread = -1;
    slots_.leave(sock);
    wake.reset();
    if (close_in_order) {
      refused_.close(sock);
    } else {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
    return served;
  }

  const wug::mcp::HttpDeadlines deadlines_;
  ConnectionSlots slots_;
  wug::mcp::ClosingConnections refused_{max_refused_waiting, refused_wait, refused_bytes};
};

// Runs the library's task for each accepted connection at once on the accept thread, where
// LibraryServer hands the connection on to a thread of its own.
// Thread: the accept thread enqueues.
class OnAcceptThread : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    on_accept_thread = true;
    fn();
    on_accept_thread = false;
  }
  void shutdown() override {}
};

void apply(const wug::mcp::HttpReply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.content_type) {
    response.set_content(reply.body, reply.content_type->c_str());
  } else {
    response.body = reply.body;
  }
}

wug::mcp::HttpRequestHead request_head(const httplib::Request& request) {
  wug::mcp::HttpRequestHead head;
  head.method = request.method;
  head.target = request.target;
  for (const auto& header : request.headers) head.headers.emplace_back(header.first, header.second);
  return head;
}

}  // namespace

// The running server of the local endpoint. Thread: created, stopped and released
// under the Bridge's endpoint lock; serve() runs on the accept thread.
class HttpServer {
 public:
  static Result<std::shared_ptr<HttpServer>> create(const std::shared_ptr<Bridge>& bridge,
                                                    const wug::mcp::HttpDeadlines& deadlines);
  void stop() { server_->stop(); }
  // Serves connections until stopped; the body of the accept thread.
  void serve() {
    server_->listen_after_bind();
    served_ = true;
  }
  // Whether the server has begun serving (and so can be stopped), or has
  // already ended.
  bool started() const { return server_->is_running() || served_; }

 private:
  std::shared_ptr<LibraryServer> server_;
  std::atomic<bool> served_{false};
};

Result<std::shared_ptr<HttpServer>> HttpServer::create(const std::shared_ptr<Bridge>& bridge,
                                                       const wug::mcp::HttpDeadlines& deadlines) {
  auto server = std::make_shared<LibraryServer>(deadlines);
  server->new_task_queue = []() -> httplib::TaskQueue* {
    // The library takes ownership of the queue it is handed.
    return std::make_unique<OnAcceptThread>().release();
  };
  // Only address reuse: no port sharing, so another program's listener makes
  // the start fail.
  server->set_socket_options([](int socket) {
    int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  server->set_address_family(AF_INET);
  // One request per connection: every request gets a connection and thread of its own, and after
  // a stop no kept-alive connection can carry a further request past the closed endpoint.
  server->set_keep_alive_max_count(1);
  const std::uint16_t port = bridge->port();

  // The header section as it arrived is judged first (see LibraryServer); the
  // library's own view of the request is checked again here. Host, Origin, path
  // and method are judged before anything else, the interim 100 response
  // included, so that a refused request never gets to send its body.
  server->judge_head = [bridge](std::string_view head) { return wug::mcp::answer_http_head(*bridge, head); };
  auto check = [port](const httplib::Request& request, httplib::Response& response) {
    auto refused = wug::mcp::check_http_request(port, request_head(request));
    if (refused) apply(*refused, response);
    return refused.has_value();
  };
  server->set_expect_100_continue_handler(
      [check](const httplib::Request& request, httplib::Response& response) {
        return check(request, response) ? response.status : 100;
      });
  server->set_pre_routing_handler([check](const httplib::Request& request, httplib::Response& response) {
    return check(request, response) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
  });
  // The handler belongs to the server, which therefore outlives every call of it.
  auto answer_post = [bridge, connections = server.get()](const httplib::Request&,
                                                          httplib::Response& response,
                                                          const httplib::ContentReader& read_content) {
    std::string body;
    bool too_large = false;
    bool read = read_content([&](const char* data, std::size_t length) {
      std::size_t room = wug::mcp::max_request_body + 1 - body.size();
      body.append(data, std::min(length, room));
      too_large = body.size() > wug::mcp::max_request_body;
      return !too_large;
    });
    if (!read && connections->place_given_up()) {
      apply(wug::mcp::busy_response(), response);  // the body was cut off by a newer connection
      return;
    }
    if (!read || too_large) {
      apply(wug::mcp::too_large_response(), response);
      return;
    }
    if (!connections->request_arrived()) {
      apply(wug::mcp::busy_response(), response);  // the place went to a newer connection
      return;
    }
    apply(wug::mcp::answer_http_body(*bridge, body), response);
  };
  server->Post(R"([\s\S]*)", answer_post);

  errno = 0;
  if (!server->bind_to_port("127.0.0.1", port)) {
    int error = errno;
    std::string reason = error != 0 ? os_error_text(error) : std::string("the socket could not be bound");
    return fail("Port " + std::to_string(port) + " is unavailable: " + reason);
  }
  // The library listens with a short backlog; widen it to http_listen_backlog pending
  // connections.
  if (::listen(server->listening_socket(), http_listen_backlog) != 0) {
    int error = errno;
    server->stop();
    return fail("Port " + std::to_string(port) + " is unavailable: " + os_error_text(error));
  }
  auto handle = std::make_shared<HttpServer>();
  handle->server_ = std::move(server);
  return handle;
}

}  // namespace wug::automation

namespace wug::mcp {

namespace {

void http_accept_loop(std::shared_ptr<automation::Bridge> bridge,
                      std::shared_ptr<automation::HttpServer> server) {
  server->serve();
  server.reset();
  bridge.reset();
}

}  // namespace

Status set_http_endpoint(const std::shared_ptr<automation::Bridge>& bridge, bool enabled,
                         const HttpDeadlines& deadlines) {
  std::lock_guard lock(bridge->http_mutex);
  auto& endpoint = bridge->http;
  if (enabled) {
    if (endpoint.server) return {};
    auto created = automation::HttpServer::create(bridge, deadlines);
    if (!created) {
      endpoint.error = created.error();
      return fail(created.error());
    }
    auto server = *created;
    try {
      std::thread(http_accept_loop, bridge, server).detach();
    } catch (const std::system_error& error) {
      std::string message = "Port " + std::to_string(bridge->port()) + " is unavailable: " + error.what();
      endpoint.error = message;
      return fail(message);
    }
    // A stop must find the server listening, or the library would ignore it.
    while (!server->started()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    endpoint.server = std::move(server);
    endpoint.error.reset();
    return {};
  }
  if (auto server = std::move(endpoint.server)) {
    endpoint.server.reset();
    server->stop();
  }
  endpoint.error.reset();
  return {};
}

Result<nlohmann::json> automation_set_http(automation::Bridge& bridge, bool enabled) {
  Status switched = set_http_endpoint(bridge.shared_from_this(), enabled);
  if (!switched) return fail(switched.error());
  return nlohmann::json(nullptr);
}

std::shared_ptr<automation::Bridge> bridge_state(shell::AppHandle& app) {
  return app.state().get<automation::Bridge>();
}

}  // namespace wug::mcp
