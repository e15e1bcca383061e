// A small program on the real shell (GTK window, WebKit view, app scheme) with its own page and
// commands, so the end-to-end tests and the benchmark can drive every road between page and
// native code: JSON and raw calls both ways, failures, events and script evaluation from
// another thread. It prints the page's report as one JSON line and exits.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/app_setup.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dialogs.hpp"
#include "shell/shared_bytes.hpp"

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

// Peak resident memory (VmHWM, in MB) of this process and of its children (WebKit's processes).
nlohmann::json memory_peaks() {
  auto peak_of = [](const std::string& pid) -> double {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
  };
  nlohmann::json peaks = {{"main", peak_of("self")}};
  std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent != self) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    peaks[name] = peak_of(pid);
  }
  return peaks;
}

std::optional<Answer> prepared;  // main thread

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
    const char* megabytes = std::getenv("PROBE_MB");
    responder.answer(Answer::json_value(
        {{"name", scenario ? scenario : "check"}, {"megabytes", megabytes ? std::atof(megabytes) : 50.0}}));
  } else if (name == "echo_json") {
    responder.answer(Answer::json_value(call.args));
  } else if (name == "fail_on_purpose") {
    responder.answer(Answer::failure("The probe failed on purpose."));
  } else if (name == "hash_bytes") {
    auto header = call.headers.find("x-probe");
    bool quick = call.headers.count("x-probe-quick") > 0;  // the benchmark times the road, not the hash
    nlohmann::json answer = {{"size", call.bytes().size()},
                             {"hash", quick ? 0 : fnv(call.bytes())},
                             {"header", header == call.headers.end() ? "" : header->second},
                             {"raw", call.raw}};
    responder.answer(Answer::json_value(answer));
  } else if (name == "prepare_bytes") {
    // Bytes for the next take_bytes, made before it so that the page times only their way to it:
    // in shared memory when "shared" (as a command that writes its answer there), else a string.
    // The pattern is kept for the benchmark's next rounds unless this is the "only" answer, which
    // is then the only copy in this process (for memory figures).
    static std::string kept;
    std::size_t size = call.args.value("size", std::size_t{0});
    bool only = call.args.value("only", false);
    auto fill = [](std::span<char> bytes) {
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 255);
    };
    if (!only && kept.size() < size) {
      kept.assign(size, '\0');
      fill(kept);
    }
    if (call.args.value("shared", false)) {
      auto bytes = wug::shell::SharedBytes::create(size);
      if (!bytes) {
        responder.answer(Answer::failure(bytes.error()));
        return true;
      }
      if (only)
        fill(bytes->data());
      else
        std::copy_n(kept.begin(), size, bytes->data().begin());
      prepared = Answer::bytes(std::move(*bytes));
    } else if (only) {
      std::string bytes(size, '\0');
      fill(bytes);
      prepared = Answer::bytes(std::move(bytes));
    } else {
      prepared = Answer::bytes(kept.substr(0, size));
    }
    responder.answer(Answer::json("null"));
  } else if (name == "take_bytes") {
    responder.answer(prepared ? std::move(*prepared) : Answer::failure("Nothing was prepared."));
    prepared.reset();
  } else if (name == "make_zero_bytes") {
    // Zeros that take no memory until read: a body larger than the page can hold.
    auto bytes = wug::shell::SharedBytes::create(call.args.value("size", std::size_t{0}));
    if (bytes) (void)bytes->seal();
    responder.answer(bytes ? Answer::bytes(std::move(*bytes)) : Answer::failure(bytes.error()));
  } else if (name == "echo_bytes") {
    responder.answer(Answer::bytes(std::string(call.bytes())));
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
    auto report = call.args;
    if (report.value("memory", false)) report["peaks"] = memory_peaks();
    std::cout << report.dump() << std::endl;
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
