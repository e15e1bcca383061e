/*
 * Runs named page tools for threads other than the main thread and waits for their replies.
 * Bridge::call waits until the page is ready or lost, takes a fresh id, opens a PendingReplies
 * channel under it and has hand_over pass a script to the page through the main thread. The page's
 * reply later reaches PendingReplies::answer, which completes the future that call is waiting on.
 * page_lost clears readiness, raises a loss counter and fails every open channel at once, while
 * mark_ready clears the lost flag. The loss count that call reads lets hand_over refuse to deliver
 * to a page that was lost in between.
 */
#include "automation/bridge.hpp"

#include <string_view>
#include <utility>

#include "automation/texts.hpp"

namespace wug::automation {

std::future<nlohmann::json> PendingReplies::open(std::uint64_t id) {
  std::promise<nlohmann::json> channel;
  auto receiver = channel.get_future();
  std::lock_guard lock(mutex_);
  // A reused id replaces the old entry, and its promise is destroyed without a value.
  entries_.insert_or_assign(id, std::move(channel));
  return receiver;
}

bool PendingReplies::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return entries_.erase(id) > 0;
}

void PendingReplies::answer(std::uint64_t id, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // Moving the promise out keeps it alive after its map entry is erased, so the value is set on a
  // channel no longer reachable by id.
  auto channel = std::move(found->second);
  entries_.erase(found);
  // The receiving end may already be gone; a promise keeps its shared state, so
  // this never fails.
  channel.set_value(std::move(value));
}

void PendingReplies::answer_all(const nlohmann::json& value) {
  std::lock_guard lock(mutex_);
  // Each waiting future gets its own copy of the value. Clearing the map afterwards means a later
  // answer for any of these ids is ignored.
  for (auto& [id, channel] : entries_) channel.set_value(value);
  entries_.clear();
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Bridge::Bridge(std::uint16_t port, bool stdio, BridgeTimeouts timeouts)
    : port_(port), stdio_(stdio), timeouts_(timeouts) {}

void Bridge::set_app(std::shared_ptr<shell::AppHandle> app) {
  std::lock_guard lock(app_mutex_);
  // Once a handle is held, later stores are ignored.
  if (!app_) app_ = std::move(app);
}

std::shared_ptr<shell::AppHandle> Bridge::app() const {
  std::lock_guard lock(app_mutex_);
  return app_;
}

bool Bridge::mark_ready() {
  bool replaces_lost_page = false;
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = true;
    // The lost flag is read and cleared in one step under the lock, so only the first mark_ready
    // after a page_lost reports a replaced page.
    replaces_lost_page = std::exchange(lost_, false);
  }
  // Waiters are woken after the lock is released, so they do not wake only to block on it.
  ready_changed_.notify_all();
  return replaces_lost_page;
}

void Bridge::page_lost() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = false;
    lost_ = true;
    // The counter only grows; call records it, and hand_over compares against it to detect a loss
    // in between.
    ++losses_;
  }
  ready_changed_.notify_all();
  // The reply a page would give for a failed tool, so the waiting call ends as any failed call.
  pending_.answer_all(nlohmann::json{{"ok", false}, {"error", texts::page_stopped}});
}

bool Bridge::is_ready() const {
  std::lock_guard lock(ready_mutex_);
  return ready_;
}

bool Bridge::page_changed_since(std::uint64_t losses) const {
  std::lock_guard lock(ready_mutex_);
  return losses_ != losses;
}

Result<PageResult> Bridge::call(const std::string& name, const nlohmann::json& arguments) {
  std::uint64_t losses = 0;
  {
    std::unique_lock lock(ready_mutex_);
    // The wait is bounded by timeouts_.ready. The predicate also ends it on a lost page, so a call
    // made during a reload fails at once. ready_ and lost_ are never both true, since mark_ready
    // clears lost_ and page_lost clears ready_.
    ready_changed_.wait_for(lock, timeouts_.ready, [this] { return ready_ || lost_; });
    if (lost_) return fail(texts::page_stopped);
    if (!ready_) return fail("Wug Sound's window did not finish loading");
    // The loss count at the moment the page was seen ready identifies that page for hand_over.
    losses = losses_;
  }
  auto app_handle = app();
  if (!app_handle) return fail("Wug Sound is still starting");
  if (!app_handle->has_window("main")) return fail("Wug Sound's window is closed");

  // fetch_add gives each call its own id, counting up from 1.
  const std::uint64_t id = next_id_.fetch_add(1);
  // The channel is opened before the script is handed over, so even an immediate reply finds its
  // entry.
  auto receiver = pending_.open(id);
  auto handed = hand_over(app_handle, losses, automation_call_script(id, name, arguments));
  if (!handed) {
    pending_.remove(id);
    return fail(handed.error());
  }
  // page_lost answers every open channel, so a lost page ends this wait early with the
  // page_stopped reply instead of a timeout.
  const bool arrived = receiver.wait_for(timeouts_.reply) == std::future_status::ready;
  // The entry is removed whether or not the reply came, so a late answer for this id finds nothing
  // and is dropped.
  pending_.remove(id);
  if (!arrived) {
    // For example, a reply timeout of 180000 ms is reported as "Timed out after 180s".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeouts_.reply).count();
    return fail("Timed out after " + std::to_string(seconds) + "s waiting for " + name);
  }
  return convert_reply(receiver.get());
}

Status Bridge::hand_over(const std::shared_ptr<shell::AppHandle>& app, std::uint64_t losses,
                         std::string script) {
  // The script goes to the page from the main thread, where the page's loss is reported too: a
  // page lost before this runs never gets it (nor does the page that replaces it), and one lost
  // after it answers the call through page_lost.
  auto outcome = std::make_shared<std::promise<Status>>();
  auto handed = outcome->get_future();
  // The task keeps only a weak pointer to the bridge, so a queued task does not keep the bridge
  // alive. The promise is shared because the task may still run after this function has returned
  // on a timeout.
  app->run_on_main([weak = weak_from_this(), app, outcome, losses, script = std::move(script)] {
    auto self = weak.lock();
    // A missing bridge or any page_lost since `losses` was read means the page this call was
    // readied for is gone.
    if (!self || self->page_changed_since(losses)) {
      outcome->set_value(fail(texts::page_stopped));
      return;
    }
    Status status = app->eval("main", script);
    outcome->set_value(status ? status : fail("Could not reach the page: " + status.error()));
  });
  // The wait is bounded in case the main thread never runs the task.
  if (handed.wait_for(timeouts_.reply) != std::future_status::ready)
    return fail("Could not reach the page: its window did not take the script.");
  try {
    return handed.get();
  } catch (const std::future_error&) {
    return fail("Could not reach the page: its window has closed.");
  }
}

std::string compact_json(const nlohmann::json& value) {
  // An indent of -1 gives compact text on one line; the replace handler substitutes invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string automation_call_script(std::uint64_t id, const std::string& name, const nlohmann::json& arguments) {
  // The name is JSON-encoded so it reaches the script as a quoted string literal. For example, id
  // 7, name play and arguments {} give window.__wugsoundAutomation.run(7, "play", {}).
  return "window.__wugsoundAutomation.run(" + std::to_string(id) + ", " + compact_json(nlohmann::json(name)) + ", " +
         compact_json(arguments) + ")";
}

Result<PageResult> convert_reply(const nlohmann::json& reply) {
  // A reply that is not an object has no members, so it falls through to failure with "Command
  // failed".
  const bool is_object = reply.is_object();
  auto member = [&](std::string_view key) -> const nlohmann::json* {
    if (!is_object) return nullptr;
    auto found = reply.find(key);
    return found == reply.end() ? nullptr : &*found;
  };
  const nlohmann::json* ok = member("ok");
  const nlohmann::json* messages = member("messages");
  // Only a boolean true counts as success; a missing ok, 1 or the string "true" all fail.
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    PageResult result;
    const nlohmann::json* value = member("value");
    result.value = value ? *value : nlohmann::json(nullptr);
    // Empty or non-array messages are left out of the extras.
    if (messages && messages->is_array() && !messages->empty()) result.extras["messages"] = *messages;
    // The summary is copied under the key state, whatever its type.
    if (const nlohmann::json* summary = member("summary")) result.extras["state"] = *summary;
    return result;
  }
  const nlohmann::json* error = member("error");
  std::string message = error && error->is_string() ? error->get<std::string>() : "Command failed";
  if (messages && messages->is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& item : *messages) {
      // Non-string entries are skipped. For example, messages ["a", 3, "b"] with error "Bad" give
      // "Bad (a; b)".
      if (!item.is_string()) continue;
      if (!first) joined += "; ";
      joined += item.get<std::string>();
      first = false;
    }
    if (!joined.empty()) message += " (" + joined + ")";
  }
  return fail(std::move(message));
}

}  // namespace wug::automation
