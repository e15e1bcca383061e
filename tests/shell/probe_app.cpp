// A small program on the real shell (GTK window, WebKit view, app scheme) with its own page and
// commands, so the end-to-end tests and the benchmark can drive every road between page and
// native code: JSON and raw calls both ways, failures, events and script evaluation from
// another thread. It prints the page's report as one JSON line and exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "shell/app_setup.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dialogs.hpp"

namespace wug {
std::span<const shell::EmbeddedAsset> embedded_assets();
}

namespace {

using wug::shell::Answer;
const auto process_start = std::chrono::steady_clock::now();

std::uint32_t fnv(std::string_view bytes) {
  std::uint32_t hash = 0x811c9dc5;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x01000193;
  }
  return hash;
}

bool handle(wug::shell::Invocation& call) {
  auto& responder = *call.responder;
  const std::string& name = call.command;
  auto app = call.app;
  if (name == "first_script") {
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start).count();
    responder.answer(Answer::json_value(ms));
  } else if (name == "scenario") {
    const char* scenario = std::getenv("PROBE_SCENARIO");
    responder.answer(Answer::json_value(scenario ? scenario : "check"));
  } else if (name == "echo_json") {
    responder.answer(Answer::json_value(call.args));
  } else if (name == "fail_on_purpose") {
    responder.answer(Answer::failure("The probe failed on purpose."));
  } else if (name == "hash_bytes") {
    auto header = call.headers.find("x-probe");
    bool quick = call.headers.count("x-probe-quick") > 0;  // the benchmark times the road, not the hash
    nlohmann::json answer = {{"size", call.body.size()},
                             {"hash", quick ? 0 : fnv(call.body)},
                             {"header", header == call.headers.end() ? "" : header->second},
                             {"raw", call.raw}};
    responder.answer(Answer::json_value(answer));
  } else if (name == "make_bytes") {
    // The pattern is made once per size, so the benchmark times the road, not the filling.
    static std::string cached;
    std::size_t size = call.args.value("size", std::size_t{0});
    if (cached.size() != size) {
      cached.assign(size, '\0');
      for (std::size_t i = 0; i < size; ++i) cached[i] = static_cast<char>((i * 31 + 7) & 255);
    }
    responder.answer(Answer::bytes(cached));
  } else if (name == "emit_from_thread") {
    std::thread([app] { app->emit("probe-event", {{"from", "thread"}}); }).detach();
    responder.answer(Answer::json("null"));
  } else if (name == "eval_from_thread") {
    std::thread([app] { (void)app->eval("main", "window.__probeEvaluated = 'from thread';"); }).detach();
    responder.answer(Answer::json("null"));
  } else if (name == "open_dialog" || name == "save_dialog") {
    // Dialogs are shown from a blocking thread, as the real commands do.
    bool save = name == "save_dialog";
    auto shared = std::make_shared<wug::shell::Invocation>(std::move(call));
    app->blocking_pool().submit([shared, save] {
      wug::shell::DialogOptions options{save ? "Save probe" : "Open probe",
                                        {{"Sounds", {"wav", "mp3"}}, {"All files", {"*"}}},
                                        save ? "take.wav" : "",
                                        "main"};
      auto& dialogs = shared->app->dialogs();
      auto pick = save ? dialogs.save_file(options) : dialogs.open_file(options);
      nlohmann::json answer = nullptr;
      if (pick && *pick) answer = (*pick)->path ? (*pick)->path->string() : (*pick)->uri;
      shared->responder->answer(Answer::json_value(answer));
    });
  } else if (name == "report") {
    std::cout << call.args.dump() << std::endl;
    responder.answer(Answer::json("null"));
    app->request_exit(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  wug::shell::AppSetup setup;
  setup.config.product_name = "Shell probe";
  setup.config.identifier = "org.wugsound.shellprobe";
  setup.config.package_name = "wug-shell-probe";
  wug::shell::WindowConfig window;
  window.title = "Shell probe";
  window.width = 800;
  window.height = 600;
  window.incognito = true;
  setup.config.windows.push_back(window);
  setup.config.assets = wug::embedded_assets();
  setup.invoke = handle;
  auto status = wug::shell::run_app(std::move(setup));
  if (!status) {
    std::cerr << status.error() << "\n";
    return 1;
  }
  std::fflush(stdout);
  std::_Exit(*status);
}
