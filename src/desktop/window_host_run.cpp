// The window host's run loop, and the window module's entry (window_module.h).
#include <boost/asio/signal_set.hpp>
#include <cstdio>

#include <gtk/gtk.h>

#include "app/app_control.h"
#include "app/app_state.h"
#include "app/stop_all.h"
#include "comfy/ws_bridge.h"
#include "core/console_line.h"
#include "core/dispatcher.h"
#include "core/runtime.h"
#include "desktop/app_backend_hooks.h"
#include "desktop/command_bridge.h"
#include "desktop/host_loop.h"
#include "desktop/shell_logic.h"
#include "desktop/window_host.h"

#include <cstdlib>
#include "desktop/window_surface.h"
#include "platform/dialogs.h"

namespace velto::desktop {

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
#ifdef VELTO_TEST_BUILD
  // Test builds answer the file dialogs from a script, as the browser host does.
  if (const char* answers = std::getenv("KH_DIALOG_ANSWERS"); answers != nullptr && *answers != '\0') {
    platform::set_dialogs(platform::answer_file_dialogs_from_env());
  }
#endif
  // Computer use reaches the main window through its own seam; this host has
  // a native window to shrink and glow.
  state.computer_use->set_host_window(computer::HostWindow{[&host] { return host.exists("main"); },
                                                           [&host] { host.show("main"); },
                                                           [&host] { host.unminimize("main"); },
                                                           [&host] { host.focus("main"); }, true, true});
  // The main window exists before the setup hook runs.
  if (auto made = host.create_main_window(); !made) {
    std::fprintf(stderr, "Velto AI could not open its window: %s.\n", made.error().message.c_str());
    return 1;
  }
  SurfaceWindowsInstall surface_windows(*state.computer_use->surface, host);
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
  state.computer_use->set_host_window({});
  surface_windows.close();
  dialogs->shut_down();
  platform::set_dialogs(nullptr);
  comfy::comfy_ws_disconnect();  // its reader emits to this host's pages
  app::stop_all_backends(state);
  runtime.stop();
  return app::finish_exit(code);
}

}  // namespace velto::desktop

extern "C" __attribute__((visibility("default"))) int velto_run_window_host(
    const velto::desktop::HostInputs& inputs, const velto::desktop::AppContext& context, bool automation) {
  return velto::desktop::run_window_host(inputs, context, automation);
}
