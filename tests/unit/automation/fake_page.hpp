// A stand-in for the running application and its page, for bridge and MCP
// tests: scripts handed to eval() are parsed like the page's automation entry
// would see them and answered through automation_reply from a thread of the
// fake page, the way the main thread delivers page calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/bridge.hpp"
#include "automation/commands.hpp"
#include "shell/app.hpp"

namespace wug::testing {

// One page call as the script carried it.
struct PageCall {
  std::uint64_t id = 0;
  std::string name;
  nlohmann::json arguments;
};

// Reads "window.__wugsoundAutomation.run(ID, NAME, ARGS)" back into its parts.
inline PageCall parse_automation_script(const std::string& script) {
  const std::string prefix = "window.__wugsoundAutomation.run(";
  if (script.rfind(prefix, 0) != 0 || script.back() != ')') throw std::runtime_error("bad script: " + script);
  std::string inner = script.substr(prefix.size(), script.size() - prefix.size() - 1);
  auto parts = nlohmann::json::parse("[" + inner + "]");
  return {parts.at(0).get<std::uint64_t>(), parts.at(1).get<std::string>(), parts.at(2)};
}

// What the fake page answers: a reply object and how long it takes; nothing
// means no reply.
struct PageAnswer {
  std::optional<nlohmann::json> reply;
  std::chrono::milliseconds delay{0};
};

class FakeApp : public shell::AppHandle {
 public:
  using Page = std::function<PageAnswer(const PageCall&)>;

  explicit FakeApp(Page page = nullptr) : page_(std::move(page)) {}
  ~FakeApp() override {
    // The last reference may be dropped by a reply thread itself, which cannot join itself.
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  void connect(std::shared_ptr<automation::Bridge> bridge) { bridge_ = bridge; }
  void close_window() { window_open_ = false; }
  // The shell accepts no script although the window exists.
  void fail_hand_over(std::string text) { hand_over_failure_ = std::move(text); }
  // The window lookup, for a shell that offers it.
  bool has_window(const std::string& window_label) override { return window_label == "main" && window_open_; }

  std::vector<PageCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

  // Runs before every function posted to the main thread, as events that the main thread
  // handles first.
  void before_main(std::function<void()> first) { before_main_ = std::move(first); }
  void run_on_main(std::function<void()> fn) override {
    if (auto first = before_main_) first();  // a copy: it may take itself away
    fn();
  }
  void emit(const std::string& event, const nlohmann::json&) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  Status eval(const std::string& window_label, const std::string& script) override {
    if (window_label != "main" || !window_open_) return fail("The window \"" + window_label + "\" does not exist.");
    if (!hand_over_failure_.empty()) return fail(hand_over_failure_);
    PageCall call = parse_automation_script(script);
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (!page_) return {};
    // The page answers on a thread of its own, as the real page answers through the main thread.
    threads_.emplace_back([page = page_, weak = bridge_, call]() {
      PageAnswer answer = page(call);
      std::this_thread::sleep_for(answer.delay);
      auto bridge = weak.lock();
      if (answer.reply && bridge) automation::automation_reply(*bridge, call.id, *answer.reply);
    });
    return {};
  }
  void present_window(const std::string&) override {
    std::lock_guard lock(mutex_);
    ++presented_;
  }
  void request_exit(int status) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(status);
  }
  shell::Dialogs& dialogs() override { throw std::logic_error("no dialogs in tests"); }
  shell::BlockingPool& blocking_pool() override { throw std::logic_error("no pool in tests"); }

  int presented() {
    std::lock_guard lock(mutex_);
    return presented_;
  }

 private:
  Page page_;
  std::function<void()> before_main_;
  std::weak_ptr<automation::Bridge> bridge_;
  bool window_open_ = true;
  std::string hand_over_failure_;
  std::mutex mutex_;
  std::vector<PageCall> calls_;
  std::vector<int> exits_;
  std::vector<std::string> events_;
  int presented_ = 0;
  std::vector<std::thread> threads_;
};

// A ready bridge wired to a fake page that answers every call with `page`. The time-outs are
// long enough that no call a test expects answered runs into them on a loaded machine; a test of a
// time-out gives its own.
struct PageFixture {
  std::shared_ptr<automation::Bridge> bridge;
  std::shared_ptr<FakeApp> app;

  explicit PageFixture(FakeApp::Page page,
                       automation::BridgeTimeouts timeouts = {std::chrono::seconds(30),
                                                              std::chrono::seconds(30)},
                       std::uint16_t port = 47818)
      : bridge(std::make_shared<automation::Bridge>(port, false, timeouts)), app(std::make_shared<FakeApp>(page)) {
    app->connect(bridge);
    // Registered without ownership: the bridge already holds the application,
    // and a registry that owned the bridge would make a cycle that outlives the
    // test.
    app->state().manage(std::shared_ptr<automation::Bridge>(std::shared_ptr<void>(), bridge.get()));
    bridge->set_app(app);
    bridge->mark_ready();
  }
};

// A page that answers {"ok":true,"value":value} at once.
inline FakeApp::Page answering(nlohmann::json value) {
  return [value](const PageCall&) { return PageAnswer{nlohmann::json{{"ok", true}, {"value", value}}, {}}; };
}

}  // namespace wug::testing
