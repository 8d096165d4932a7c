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
#include "comfy/ws_bridge.h"
#include "desktop/app_backend_hooks.h"
#include "core/dispatcher.h"
#include "desktop/browser_host.h"
#include "desktop/command_bridge.h"
#include "desktop/shell_logic.h"
#include "platform/dialogs.h"
#include "platform/single_instance.h"

namespace velto::desktop {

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
  comfy::comfy_ws_disconnect();  // its reader emits to this host's pages
  app::stop_all_backends(state);
  browser.stop();
  runtime.stop();
  return app::finish_exit(code);
}

}  // namespace velto::desktop
