// The local HTTP endpoint: switching the MCP server on 127.0.0.1 at the
// Bridge's port on and off. Each start and stop holds the Bridge's endpoint
// lock from beginning to end. Only the user running the editor is served: a
// connection whose client end belongs to another user, or whose owner cannot be
// found, gets a bare 403 before any of its request is read (when no owner can be
// found at all on this machine, standard error says so once). Thread: any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"
#include "lib/result.hpp"
#include "shell/app.hpp"

namespace wug::mcp {

// The most connections the endpoint serves at once. An agent set-up holds a few: every
// request has a connection of its own, tool calls run one at a time and everything else is
// answered at once, so 128 is never reached in use. When every place is taken, the oldest
// connection whose request has not yet wholly been read (header section and body) gives its place
// to the new one, so stalled or dripping clients cannot shut others out, and is answered 503 with
// Retry-After: 1 (its request may have arrived whole, unread); when every place holds a whole
// request, the new connection is answered so at once. Every request that arrives whole is so
// answered, by the endpoint or with 503, and a connection refused is closed only once its client
// has sent the rest of its request and closed its end (for a second at most), so that no answer is
// lost to a reset. Connections given up but not yet closed may add as many again: the endpoint
// holds at most 256 connections and threads, each connection with two descriptors (its socket and
// the signal that it gives its place up) and one more for a moment, to look up its owner; refused
// connections wait to be closed on one more thread, up to 1,024 of them. The program raises its
// soft limit of open files to the hard limit at start-up, which leaves room for that.
inline constexpr std::size_t max_http_connections = 128;

// How long a client has from connecting to the end of its header section. Local clients send
// it at once; a client that drips it is closed at this deadline.
inline constexpr std::chrono::seconds http_head_deadline{10};

// How long a client has from connecting to the end of its whole request, body included. A body
// that is still arriving then is cut off and answered as unreadable (413).
inline constexpr std::chrono::seconds http_request_deadline{30};

// The time limits of every connection, counted from its acceptance.
struct HttpDeadlines {
  std::chrono::milliseconds head = http_head_deadline;
  std::chrono::milliseconds request = http_request_deadline;
};

// Starts (enabled) or stops the endpoint. A start fails with "Port {} is
// unavailable: {}". A start gives its connections `deadlines`; an endpoint that
// is running already keeps its own.
Status set_http_endpoint(const std::shared_ptr<automation::Bridge>& bridge, bool enabled,
                         const HttpDeadlines& deadlines = {});

// The page command automation_set_http: answers null, or fails with the
// endpoint's message.
Result<nlohmann::json> automation_set_http(automation::Bridge& bridge, bool enabled);

// The Bridge that start-up registered as the application's shared state.
std::shared_ptr<automation::Bridge> bridge_state(shell::AppHandle& app);

}  // namespace wug::mcp
