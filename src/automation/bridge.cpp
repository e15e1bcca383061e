#include "automation/bridge.hpp"

#include <string_view>

namespace wug::automation {

std::future<nlohmann::json> PendingReplies::open(std::uint64_t id) {
  std::promise<nlohmann::json> channel;
  auto receiver = channel.get_future();
  std::lock_guard lock(mutex_);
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
  auto channel = std::move(found->second);
  entries_.erase(found);
  // The receiving end may already be gone; a promise keeps its shared state, so
  // this never fails.
  channel.set_value(std::move(value));
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Bridge::Bridge(std::uint16_t port, bool stdio, BridgeTimeouts timeouts)
    : port_(port), stdio_(stdio), timeouts_(timeouts) {}

void Bridge::set_app(std::shared_ptr<shell::AppHandle> app) {
  std::lock_guard lock(app_mutex_);
  if (!app_) app_ = std::move(app);
}

std::shared_ptr<shell::AppHandle> Bridge::app() const {
  std::lock_guard lock(app_mutex_);
  return app_;
}

void Bridge::mark_ready() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = true;
  }
  ready_changed_.notify_all();
}

bool Bridge::is_ready() const {
  std::lock_guard lock(ready_mutex_);
  return ready_;
}

Result<PageResult> Bridge::call(const std::string& name, const nlohmann::json& arguments) {
  {
    std::unique_lock lock(ready_mutex_);
    ready_changed_.wait_for(lock, timeouts_.ready, [this] { return ready_; });
    if (!ready_) return fail("Wug Sound's window did not finish loading");
  }
  auto app_handle = app();
  if (!app_handle) return fail("Wug Sound is still starting");
  if (!app_handle->has_window("main")) return fail("Wug Sound's window is closed");

  const std::uint64_t id = next_id_.fetch_add(1);
  auto receiver = pending_.open(id);
  Status handed = app_handle->eval("main", automation_call_script(id, name, arguments));
  if (!handed) {
    pending_.remove(id);
    return fail("Could not reach the page: " + handed.error());
  }
  const bool arrived = receiver.wait_for(timeouts_.reply) == std::future_status::ready;
  pending_.remove(id);
  if (!arrived) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeouts_.reply).count();
    return fail("Timed out after " + std::to_string(seconds) + "s waiting for " + name);
  }
  return convert_reply(receiver.get());
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string automation_call_script(std::uint64_t id, const std::string& name, const nlohmann::json& arguments) {
  return "window.__wugsoundAutomation.run(" + std::to_string(id) + ", " + compact_json(nlohmann::json(name)) + ", " +
         compact_json(arguments) + ")";
}

Result<PageResult> convert_reply(const nlohmann::json& reply) {
  const bool is_object = reply.is_object();
  auto member = [&](std::string_view key) -> const nlohmann::json* {
    if (!is_object) return nullptr;
    auto found = reply.find(key);
    return found == reply.end() ? nullptr : &*found;
  };
  const nlohmann::json* ok = member("ok");
  const nlohmann::json* messages = member("messages");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    PageResult result;
    const nlohmann::json* value = member("value");
    result.value = value ? *value : nlohmann::json(nullptr);
    if (messages && messages->is_array() && !messages->empty()) result.extras["messages"] = *messages;
    if (const nlohmann::json* summary = member("summary")) result.extras["state"] = *summary;
    return result;
  }
  const nlohmann::json* error = member("error");
  std::string message = error && error->is_string() ? error->get<std::string>() : "Command failed";
  if (messages && messages->is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& item : *messages) {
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
