// The shell's platform-neutral application interface: what the rest of the program may ask of
// the window system. A backend (GTK 3 + WebKitGTK here) implements AppHandle; nothing outside
// src/shell/ sees the backend.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"
#include "shell/shared_bytes.hpp"

namespace wug::shell {

class Dialogs;
class BlockingPool;

// One answer to one page call.
struct Answer {
  enum class Kind { json, bytes, failure };
  Kind kind;
  std::string body;  // JSON text (json, failure) or raw bytes (bytes)
  // Raw bytes already in shared memory (bytes, instead of body): large answers reach the page
  // without another copy on the native side.
  std::shared_ptr<SharedBytes> shared;

  static Answer json(std::string text) { return {Kind::json, std::move(text), nullptr}; }
  static Answer json_value(const nlohmann::json& value) { return {Kind::json, value.dump(), nullptr}; }
  static Answer bytes(std::string data) { return {Kind::bytes, std::move(data), nullptr}; }
  // Bytes that the command wrote into SharedBytes::create(); the shell seals them if the command
  // has not done so.
  static Answer bytes(SharedBytes data) {
    return {Kind::bytes, {}, std::make_shared<SharedBytes>(std::move(data))};
  }
  std::size_t byte_size() const { return shared ? shared->size() : body.size(); }
  // A failure carries a JSON value; the program's own failures are JSON strings holding a message.
  static Answer failure(const std::string& message) {
    return {Kind::failure, nlohmann::json(message).dump(), nullptr};
  }
};

// The answer handle of one page call. Takes exactly one answer; later answers are ignored.
// Thread: any thread; the backend finishes the call on its main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void answer(Answer answer) = 0;
};

// Shared state registered once at start-up and looked up by type.
// Thread: any thread (lookups take a short lock).
class StateRegistry {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_.emplace(std::type_index(typeid(T)), std::move(state));  // first registration wins
  }

  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The running application, as the program's own code sees it.
// Thread: every member may be called from any thread unless its comment says otherwise.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  StateRegistry& state() { return state_; }

  // Runs fn on the main thread, soon; returns at once.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Sends a named event with a JSON payload to the pages of every window.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Evaluates a script in the web view of the window with this label; fails when there is none.
  // On the main thread the script is handed to the page at once; from another thread, soon on the
  // main thread, and dropped if the page's process has ended before then (see
  // AppSetup::on_page_lost): a script is never run in the page that replaces the one it was for.
  virtual Status eval(const std::string& window_label, const std::string& script) = 0;
  // Whether the window with this label exists (it is gone once the user closed it).
  virtual bool has_window(const std::string& window_label) = 0;
  // Shows, unminimizes and focuses the window with this label.
  virtual void present_window(const std::string& window_label) = 0;
  // Ends the event loop; the process exits with this status.
  virtual void request_exit(int status) = 0;

  virtual Dialogs& dialogs() = 0;
  virtual BlockingPool& blocking_pool() = 0;

 private:
  StateRegistry state_;
};

// One page-to-native call as the command dispatcher receives it.
struct Invocation {
  std::string command;
  bool raw = false;                                // raw byte body instead of a JSON argument object
  nlohmann::json args = nlohmann::json::object();  // the argument object (JSON calls)
  std::string body;                                // the byte body (raw calls)
  // The byte body when it came in shared memory (large raw calls by the byte road), already
  // mapped; then `body` is empty. bytes() is the body either way.
  std::shared_ptr<SharedBytes> shared_body;
  std::string_view bytes() const {
    if (shared_body) {
      auto view = shared_body->view();
      if (view) return *view;
    }
    return body;
  }
  std::map<std::string, std::string> headers;  // request headers, names in lower case
  std::string window_label;                    // label of the calling window
  std::shared_ptr<AppHandle> app;
  std::unique_ptr<Responder> responder;
};

}  // namespace wug::shell
