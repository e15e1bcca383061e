// Automation bridge: the shared native state behind the agent interface. It
// runs named editor tools inside the live page (Bridge::call), records whether
// the page's automation entry is installed, holds the state of the local HTTP
// endpoint and the two facts fixed at launch (the endpoint's port and whether
// this instance serves MCP over standard input/output).
//
// Lock order: `calls` first (held by the JSON-RPC dispatcher for a whole
// tools/call); inside it the mutexes of the ready flag, the pending replies and
// the endpoint state are each taken alone and briefly, never two at once and
// never while waiting for the page. page_lost takes them without `calls`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/result.hpp"
#include "shell/app.hpp"

namespace wug::automation {

// The running HTTP server of the local endpoint; defined by the MCP transport.
class HttpServer;

// State of the local HTTP endpoint. Guarded by Bridge::http_mutex.
struct HttpEndpoint {
  std::shared_ptr<HttpServer> server;  // present while running
  std::optional<std::string> error;    // text of the last failed start
};

// The page requests waiting for a reply: id -> the sending end of a
// single-value channel. Thread: any; every member takes the map's own short
// lock.
class PendingReplies {
 public:
  // Inserts a fresh channel under the id (replacing any entry) and returns its
  // receiving end.
  std::future<nlohmann::json> open(std::uint64_t id);
  // Removes the entry; true when there was one.
  bool remove(std::uint64_t id);
  // Removes the entry and sends the value into it; a missing entry changes
  // nothing.
  void answer(std::uint64_t id, nlohmann::json value);
  // Removes every entry and sends a copy of the value into each.
  void answer_all(const nlohmann::json& value);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::promise<nlohmann::json>> entries_;
};

// The bounded waits of Bridge::call. Production values: 60 s and 180 s.
struct BridgeTimeouts {
  std::chrono::milliseconds ready{std::chrono::seconds(60)};
  std::chrono::milliseconds reply{std::chrono::seconds(180)};
};

// A successful page tool call: the tool's value and the extras (`messages`,
// `state`) beside it.
struct PageResult {
  nlohmann::json value;
  nlohmann::json extras = nlohmann::json::object();
};

// Thread: any thread, except that call() must never run on the main thread (it
// blocks while the main thread delivers the page's readiness and replies).
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(std::uint16_t port, bool stdio, BridgeTimeouts timeouts = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs one page tool and waits for its reply. The caller holds `calls`.
  Result<PageResult> call(const std::string& name, const nlohmann::json& arguments);

  // The application handle; only the first store takes effect.
  void set_app(std::shared_ptr<shell::AppHandle> app);
  std::shared_ptr<shell::AppHandle> app() const;

  // automation_ready: marks the page ready and wakes every waiting call. True
  // when this page replaces one whose web process ended (see page_lost).
  bool mark_ready();
  bool is_ready() const;

  // The page's web process ended, and the page with it: the page is no longer
  // ready, the calls waiting for its reply or its readiness fail at once with
  // texts::page_stopped, and so does every later call until a fresh page marks
  // itself ready.
  void page_lost();

  PendingReplies& pending() { return pending_; }
  std::uint64_t peek_next_id() const { return next_id_.load(); }

  std::uint16_t port() const { return port_; }
  bool stdio() const { return stdio_; }
  const BridgeTimeouts& timeouts() const { return timeouts_; }

  // The call lock: held by the JSON-RPC dispatcher around every tools/call.
  std::mutex calls;
  // Guards `http`; held across a whole start or stop of the endpoint.
  std::mutex http_mutex;
  HttpEndpoint http;

 private:
  // Whether page_lost ran since `losses` was read.
  bool page_changed_since(std::uint64_t losses) const;
  // Hands the script to the main window's page, unless that page was lost since
  // `losses` was read; waits for the main thread to do it.
  Status hand_over(const std::shared_ptr<shell::AppHandle>& app, std::uint64_t losses, std::string script);

  mutable std::mutex app_mutex_;
  std::shared_ptr<shell::AppHandle> app_;
  std::atomic<std::uint64_t> next_id_{1};
  PendingReplies pending_;
  mutable std::mutex ready_mutex_;
  bool ready_ = false;
  // From page_lost until the next mark_ready; `losses` counts page_lost, so a
  // call can tell whether the page it handed its script to is still there.
  bool lost_ = false;
  std::uint64_t losses_ = 0;
  std::condition_variable ready_changed_;
  const std::uint16_t port_;
  const bool stdio_;
  const BridgeTimeouts timeouts_;
};

// The script that runs one page tool: window.__wugsoundAutomation.run(id,
// "name", {args}).
std::string automation_call_script(std::uint64_t id, const std::string& name, const nlohmann::json& arguments);

// Converts the page's reply object into the call's result.
Result<PageResult> convert_reply(const nlohmann::json& reply);

// Compact JSON text with members in ascending byte order; bytes that are not
// UTF-8 are replaced.
std::string compact_json(const nlohmann::json& value);

}  // namespace wug::automation
