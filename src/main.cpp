// Velto AI: process entry. Start-up runs strictly in this order: crash hook,
// the display check, AppImage clean-up, then for a window the session services
// it will wait on (asked for in the background) and the window module,
// logging and start line, Python, settings, AppState, the
// single-instance claim (a later launch hands over and ends), the terminal
// table, the application configuration on an 8 MiB thread, the command table
// and its check (it takes the configuration's updater settings), then the
// host's event loop until exit.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/oauth_pending.h"
#include "agent/search_endpoints.h"
#include "app/app_state.h"
#include "app/appimage_env.h"
#include "app/cli_options.h"
#include "app/commands.h"
#include "core/command_table.h"
#include "core/crash_hook.h"
#include "core/logging.h"
#include "core/paths.h"
#include "app/startup.h"
#include "core/version.h"
#include "desktop/app_context.h"
#include "desktop/command_bridge.h"
#include "desktop/host_loop.h"
#include "desktop/window_module.h"
#include "platform/session_warmup.h"
#include "platform/single_instance.h"
#include "platform/thread_stack.h"
#include "process/pty_state.h"

int main(int argc, char** argv) {
  using namespace velto;
  core::install_crash_hook();

  auto parsed = app::parse_cli(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "velto: %s\n%s\n", parsed.error.c_str(), app::kUsage);
    return 2;
  }
  const app::CliOptions& options = *parsed.options;
  if (options.help) {
    std::printf("%s\n", app::kHelp);
    return 0;
  }
  if (options.version) {
    std::printf("Velto AI %s\n", core::kVersion);
    return 0;
  }

  if (!options.browser && !desktop::display_available()) {
    std::printf("Velto AI needs a display (DISPLAY and WAYLAND_DISPLAY are unset); start it with velto --browser "
                "to use it from a web browser.\n");
    return 1;
  }
  // Before any other thread starts: it changes the environment.
  app::drop_appimage_python_vars();

  // GTK and WebKitGTK come in with the window module, only when a window opens.
  desktop::RunWindowHost run_window_host = nullptr;
  if (!options.browser) {
    platform::warm_session_services();
    auto loaded = desktop::load_window_host();
    if (!loaded) {
      std::fprintf(stderr, "Velto AI could not open its window. %s\n", loaded.error().message.c_str());
      return 1;
    }
    run_window_host = *loaded;
  }

  auto state = std::make_unique<app::AppState>(app::prepare_startup());

  // One copy per data folder: a later launch brings the running copy's window
  // forward and ends here.
  auto runtime_folder = platform::user_runtime_folder();
  if (!runtime_folder) {
    std::fprintf(stderr, "Velto AI could not start. %s\n", runtime_folder.error().message.c_str());
    return 1;
  }
  std::error_code cwd_error;
  auto claim = platform::InstanceClaim::take(
      *runtime_folder, core::app_data_dir().string(),
      {std::vector<std::string>(argv + 1, argv + argc), std::filesystem::current_path(cwd_error).string()});
  if (!claim) {
    std::fprintf(stderr, "Velto AI could not start. %s\n", claim.error().message.c_str());
    return 1;
  }
  if (!claim->primary) {
    std::printf("Velto AI is already running; its window was brought to the front.\n");
    return 0;
  }
  auto oauth_pending = std::make_unique<agent::OauthPending>();
  auto pty_state = std::make_unique<process::PtyState>();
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
  // Every command registered exactly once, or start-up stops here.
  const app::HostPieces host_pieces{
      &desktop::register_window_commands, context->plugins.value("updater", nlohmann::json()),
      options.browser ? agent::browser_host_search_endpoints() : agent::SearchEndpoints{}, oauth_pending.get()};
  const core::CommandTable commands = app::build_command_table(*state, *pty_state, host_pieces);

  int code = 0;
  const desktop::HostInputs inputs{*state, *oauth_pending, *pty_state, commands, claim->primary.get()};
  if (options.browser) {
    code = desktop::run_browser_host(inputs, options.port);
  } else {
    code = run_window_host(inputs, *context, options.automation);
  }
  state.reset();  // stops every backend, then releases the members in order
  core::flush_logs();
  return code;
}
