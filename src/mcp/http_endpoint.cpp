#include "mcp/http_endpoint.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/os_error.hpp"
#include "mcp/http_transport.hpp"

namespace wug::automation {

namespace {

// The library's server with access to its listening socket. Thread: any (the library's own
// locking).
class LibraryServer : public httplib::Server {
 public:
  int listening_socket() const { return svr_sock_; }
};

// Runs each accepted connection on a new detached thread of its own; the thread
// holds the server alive until the connection ends, so a request already handed
// over is answered after a stop. Thread: the accept thread enqueues.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<LibraryServer> server) : server_(std::move(server)) {}

  void enqueue(std::function<void()> fn) override {
    try {
      std::thread([server = server_, fn]() { fn(); }).detach();
    } catch (const std::system_error&) {
      fn();  // no thread to be had: serve the connection on the accepting thread
    }
  }
  void shutdown() override {}

 private:
  std::shared_ptr<LibraryServer> server_;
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
  static Result<std::shared_ptr<HttpServer>> create(const std::shared_ptr<Bridge>& bridge);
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

Result<std::shared_ptr<HttpServer>> HttpServer::create(const std::shared_ptr<Bridge>& bridge) {
  auto server = std::make_shared<LibraryServer>();
  std::weak_ptr<LibraryServer> weak_server = server;
  server->new_task_queue = [weak_server]() -> httplib::TaskQueue* {
    // The library takes ownership of the queue it is handed.
    return std::make_unique<ThreadPerConnection>(weak_server.lock()).release();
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

  // Host, Origin, path and method are judged before anything else, the interim
  // 100 response included, so that a refused request never gets to send its
  // body.
  auto check = [port](const httplib::Request& request, httplib::Response& response) {
    auto refused = wug::mcp::check_http_request(port, request_head(request));
    if (refused) apply(*refused, response);
    return refused.has_value();
  };
  server->set_expect_100_continue_handler([check](const httplib::Request& request, httplib::Response& response) {
    return check(request, response) ? response.status : 100;
  });
  server->set_pre_routing_handler([check](const httplib::Request& request, httplib::Response& response) {
    return check(request, response) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
  });
  server->Post(R"([\s\S]*)", [bridge](const httplib::Request&, httplib::Response& response,
                                      const httplib::ContentReader& read_content) {
    std::string body;
    bool too_large = false;
    bool read = read_content([&](const char* data, std::size_t length) {
      std::size_t room = wug::mcp::max_request_body + 1 - body.size();
      body.append(data, std::min(length, room));
      too_large = body.size() > wug::mcp::max_request_body;
      return !too_large;
    });
    if (!read || too_large) {
      apply(wug::mcp::too_large_response(), response);
      return;
    }
    apply(wug::mcp::answer_http_body(*bridge, body), response);
  });

  errno = 0;
  if (!server->bind_to_port("127.0.0.1", port)) {
    int error = errno;
    std::string reason = error != 0 ? os_error_text(error) : std::string("the socket could not be bound");
    return fail("Port " + std::to_string(port) + " is unavailable: " + reason);
  }
  // The library listens with a short backlog; widen it to 128 pending
  // connections.
  if (::listen(server->listening_socket(), 128) != 0) {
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

void http_accept_loop(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<automation::HttpServer> server) {
  server->serve();
  server.reset();
  bridge.reset();
}

}  // namespace

Status set_http_endpoint(const std::shared_ptr<automation::Bridge>& bridge, bool enabled) {
  std::lock_guard lock(bridge->http_mutex);
  auto& endpoint = bridge->http;
  if (enabled) {
    if (endpoint.server) return {};
    auto created = automation::HttpServer::create(bridge);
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
