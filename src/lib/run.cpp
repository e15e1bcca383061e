#include "lib/run.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "decoding/sound_decodings.hpp"
#include "lib/app_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/launch_options.hpp"
#include "lib/page_loss.hpp"
#include "lib/second_launch.hpp"
#include "lib/text.hpp"
#include "lib/texts.hpp"
#include "mcp/setup.hpp"
#include "shell/app_setup.hpp"
#include "sounds/open_requests.hpp"
#include "sounds/part_saves.hpp"
#include "sounds/sound_files.hpp"

namespace wug {
namespace {

constexpr std::size_t config_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the blocking pool and the transports may still be waiting; nothing needs tearing down.
  std::_Exit(status);
}

void write_stdout(const std::string& text) {
  // A closed standard output (a reader that has gone) is not an error worth more than silence.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Builds the configuration on a thread of its own with an 8 MiB stack.
std::optional<shell::AppConfig> build_config_on_own_thread() {
  struct Job {
    std::optional<shell::AppConfig> config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, config_stack_bytes);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    try {
      job->config = build_app_config();
    } catch (...) {
      job->config.reset();
    }
    return nullptr;
  };
  int error = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::cerr << "wugsound: the configuration thread could not be started\n";
    end_process(1);
  }
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

// Programs are often started with a soft limit of 1,024 open files under a far higher hard
// limit. The window, the web view, both transports and FFmpeg's pipes share the descriptors, so
// the soft limit is raised to the hard one, as servers do; the old limit stays if that fails.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void run(int argc, char** argv) {
  // Writing to a pipe whose reader has gone must fail with an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  std::vector<std::string> args(argv, argv + argc);

  if (auto option = find_text_option(args)) {
    write_stdout(text_option_output(*option));
    if (*option == TextOption::license) return;
    end_process(0);
  }

  auto parsed = parse_launch_options(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));
  if (!parsed) {
    std::cerr << parsed.error() << "\n";
    end_process(2);
  }
  LaunchOptions options = std::move(parsed.value());

  auto config = build_config_on_own_thread();
  if (!config) {
    std::cerr << "wugsound: creating the generated application context failed\n";
    end_process(101);
  }
  if (options.mcp || options.new_window) {
    for (auto& window : config->windows) window.incognito = true;
  }

  auto bridge = std::make_shared<automation::Bridge>(options.port, options.mcp);
  // Files named on the command line wait, resolved against the start folder, for the page's first drain.
  auto open_requests = std::make_shared<sounds::OpenRequests>();
  std::error_code no_folder;
  auto folder = std::filesystem::current_path(no_folder);
  const auto names = openable_names(options.files);
  for (const auto& name : names.skipped)
    std::cerr << "wugsound: " << skipped_file_name_text(lossy_utf8(name)) << "\n";
  open_requests->push(names.openable, no_folder ? std::string() : folder.native());

  shell::AppSetup setup;
  setup.config = std::move(*config);
  setup.args = args;
  setup.dialogs = true;
  setup.states.push_back(
      [](shell::StateRegistry& state) { state.manage(std::make_shared<sounds::SoundFiles>()); });
  setup.states.push_back(
      [](shell::StateRegistry& state) { state.manage(std::make_shared<decoding::SoundDecodings>()); });
  setup.states.push_back(
      [](shell::StateRegistry& state) { state.manage(std::make_shared<sounds::PartSaves>()); });
  setup.menu = [name = setup.config.product_name] { return build_app_menu(shell::default_menu(name)); };
  if (!options.mcp && !options.new_window) {
    setup.on_second_instance = [bridge](std::shared_ptr<shell::AppHandle> app,
                                        std::vector<std::string> later_args, std::string cwd) {
      on_second_instance(*app, bridge, later_args, cwd);
    };
  }
  setup.states.push_back([bridge](shell::StateRegistry& state) { state.manage(bridge); });
  setup.states.push_back([open_requests](shell::StateRegistry& state) { state.manage(open_requests); });
  setup.invoke = app_invoke_handler;
  setup.on_started = [bridge, mcp = options.mcp, http = options.http](std::shared_ptr<shell::AppHandle> app) {
    mcp::setup_automation(app, bridge, mcp, http);
  };
  setup.on_page_lost = [](std::shared_ptr<shell::AppHandle> app) { forget_lost_page(app->state()); };
  setup.on_run_event = [](std::shared_ptr<shell::AppHandle> app, const shell::RunEvent& event) {
    on_run_event(*app, event);
  };

  auto status = shell::run_app(std::move(setup));
  if (!status) {
    std::cerr << "wugsound: " << status.error() << "\n";
    end_process(1);
  }
  end_process(*status);
}

}  // namespace wug
