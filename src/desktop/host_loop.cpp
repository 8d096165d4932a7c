#include "desktop/host_loop.h"

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <spdlog/spdlog.h>

#include "app/app_control.h"
#include "core/console_line.h"
#include "core/runtime.h"
#include "app/stop_all.h"
#include "desktop/app_backend_hooks.h"
#include "core/dispatcher.h"
#include "desktop/browser_host.h"
#include "desktop/command_bridge.h"
#include "desktop/shell_logic.h"
#include "desktop/window_host.h"
#include "platform/dialogs.h"
#include "platform/single_instance.h"

#include <gtk/gtk.h>

namespace velto::desktop {
namespace {

// While it lives, a later launch brings the front window forward.
class LaunchForwarding {
 public:
  LaunchForwarding(platform::SingleInstance* instance, ShellLogic& logic) : instance_(instance) {
    if (instance_) instance_->on_launch([&logic](const platform::LaunchRequest&) { logic.show_main_window(); });
  }
  ~LaunchForwarding() {
    if (instance_) instance_->on_launch(nullptr);
  }
  LaunchForwarding(const LaunchForwarding&) = delete;
  LaunchForwarding& operator=(const LaunchForwarding&) = delete;

 private:
  platform::SingleInstance* instance_;
};

}  // namespace

int run_browser_host(const HostInputs& inputs, std::optional<uint16_t> port) {
  app::AppState& state = inputs.state;
  core::Runtime runtime;
  core::Dispatcher dispatcher(inputs.commands, runtime);

  std::promise<int> exit_code;
  std::atomic<bool> exiting{false};
  auto finish = [&](int code) {
    if (!exiting.exchange(true)) exit_code.set_value(code);
  };
  boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int number) {
    if (ec) return;
    spdlog::info("received signal {}, shutting down", number);
    finish(0);
  });

  BrowserHostOptions options;
  options.port = port.value_or(0);
#ifdef VELTO_TEST_BUILD
  // Tests close a page that stopped reading without waiting the full patience.
  if (const char* stall = std::getenv("KH_PAGE_STALL_MS"); stall != nullptr && *stall != '\0') {
    options.page_stall = std::chrono::milliseconds(std::strtoul(stall, nullptr, 10));
  }
#endif
  auto host = BrowserHost::start(runtime.io(), runtime.blocking(), options, finish);
  if (!host) {
    std::fprintf(stderr, "Velto AI could not start the browser host: %s.\n", host.error().message.c_str());
    return 1;
  }
  BrowserHost& browser = **host;
  platform::set_dialogs(platform::answer_file_dialogs_from_env());
  app::ScopedAppControl exit_commands(browser);
  AppBackendHooks hooks(state, [&browser](const std::string& event, const nlohmann::json& payload) {
    browser.emit(event, payload);
  });
  auto print_line = [](const std::string& line) { core::say(line); };
  ShellLogic logic(browser, hooks, print_line);
  auto events = std::make_shared<HostEvents>(browser.pages(), logic);
  browser.set_shell_logic(&logic);
  browser.set_event_sink(events);
  browser.set_dispatch(make_command_dispatch(dispatcher, events));

  std::printf("Velto AI browser host: %s\n", browser.address().c_str());
  std::fflush(stdout);
  spdlog::info("browser host listening port={}", browser.port());

  if (auto setup = logic.setup_app(); !setup) {
    std::fprintf(stderr, "Velto AI could not start: %s.\n", setup.error().message.c_str());
    app::stop_all_backends(state);
    return 1;
  }
  LaunchForwarding forwarding(inputs.instance, logic);

  int code = exit_code.get_future().get();
  app::stop_all_backends(state);
  browser.stop();
  runtime.stop();
  return app::finish_exit(code);
}

int run_window_host(const HostInputs& inputs, const AppContext& context, bool automation) {
  app::AppState& state = inputs.state;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Velto AI could not open a window on this display; start it with velto --browser.\n");
    return 1;
  }
  core::Runtime runtime;
  core::Dispatcher dispatcher(inputs.commands, runtime);
  WindowHost host(context, runtime.blocking(), WindowHostOptions{automation});
  app::ScopedAppControl exit_commands(host);
  AppBackendHooks hooks(state, [&host](const std::string& event, const nlohmann::json& payload) {
    host.emit(event, payload);
  });
  auto print_line = [](const std::string& line) { core::say(line); };
  ShellLogic logic(host, hooks, print_line);
  auto events = std::make_shared<HostEvents>(host.pages(), logic);
  host.set_shell_logic(&logic);
  host.set_event_sink(events);
  host.set_dispatch(make_command_dispatch(dispatcher, events));
  auto dialogs = host.make_dialogs();
  platform::set_dialogs(dialogs);
  // The main window exists before the setup hook runs.
  if (auto made = host.create_main_window(); !made) {
    std::fprintf(stderr, "Velto AI could not open its window: %s.\n", made.error().message.c_str());
    return 1;
  }
  if (auto setup = logic.setup_app(); !setup) {
    std::fprintf(stderr, "Velto AI could not start: %s.\n", setup.error().message.c_str());
    app::stop_all_backends(state);
    return 1;
  }
  boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) host.exit(0);
  });
  LaunchForwarding forwarding(inputs.instance, logic);
  int code = host.run();
  dialogs->shut_down();
  platform::set_dialogs(nullptr);
  app::stop_all_backends(state);
  runtime.stop();
  return app::finish_exit(code);
}

}  // namespace velto::desktop
