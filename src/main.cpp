// Velto AI: process entry. Start-up runs strictly in this order: crash hook,
// AppImage clean-up, logging and start line, Python, settings, AppState,
// managed states, the command table and its check, the application configuration on an 8 MiB thread, then the
// host's event loop until exit.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/oauth_pending.h"
#include "core/app_state.h"
#include "core/appimage_env.h"
#include "core/cli_options.h"
#include "core/command_table.h"
#include "core/crash_hook.h"
#include "core/logging.h"
#include "core/startup.h"
#include "core/version.h"
#include "desktop/app_context.h"
#include "desktop/host_loop.h"
#include "desktop/window_host.h"
#include "platform/thread_stack.h"
#include "process/pty_state.h"

int main(int argc, char** argv) {
  using namespace velto;
  core::install_crash_hook();

  auto parsed = core::parse_cli(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "velto: %s\n%s\n", parsed.error.c_str(), core::kUsage);
    return 2;
  }
  const core::CliOptions& options = *parsed.options;
  if (options.help) {
    std::printf("%s\n", core::kUsage);
    return 0;
  }
  if (options.version) {
    std::printf("Velto AI %s\n", core::kVersion);
    return 0;
  }

  core::drop_appimage_python_vars();

  auto state = std::make_unique<core::AppState>(core::prepare_startup());
  auto oauth_pending = std::make_unique<agent::OauthPending>();
  auto pty_state = std::make_unique<process::PtyState>();
  // Every command registered exactly once, or start-up stops here.
  const core::CommandTable commands = core::build_command_table();

  std::optional<desktop::AppContext> context;
  bool context_failed = false;
  auto thread = platform::run_on_thread_with_stack(desktop::kContextThreadStack, [&] {
    try {
      context = desktop::build_app_context();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "The application context failed during its creation: %s\n", e.what());
      context_failed = true;
    }
  });
  if (!thread) {
    throw std::runtime_error("unable to create thread with 8MiB stack: " + thread.error().message);
  }
  if (context_failed) return 101;

  int code = 0;
  const desktop::HostInputs inputs{*state, *oauth_pending, *pty_state, commands};
  if (!options.browser && desktop::display_available()) {
    code = desktop::run_window_host(inputs, *context, options.automation);
  } else {
    if (!options.browser) {
      std::printf("No display found (DISPLAY and WAYLAND_DISPLAY are unset); starting the browser host "
                  "instead, as with velto --browser.\n");
      std::fflush(stdout);
    }
    code = desktop::run_browser_host(inputs, options.port);
  }
  state.reset();  // stops every backend, then releases the members in order
  core::flush_logs();
  return code;
}
