// The event loop of the process once start-up is done. The browser host runs
// until SIGINT, SIGTERM or an exit request, then stops every backend and
// answers the exit code. Both hosts take the exit commands' requests while
// their loop runs (core/app_control.h); a restart request starts the
// relauncher on the way out and answers 0.
#pragma once

#include <cstdint>
#include <optional>

#include "app/app_state.h"
#include "core/command_table.h"
#include "desktop/app_context.h"
#include "desktop/shell_logic.h"
#include "platform/single_instance.h"

namespace velto::agent {
struct OauthPending;
}
namespace velto::process {
struct PtyState;
}

namespace velto::desktop {

// What both hosts hand to every command call.
struct HostInputs {
  app::AppState& state;
  agent::OauthPending& oauth_pending;
  process::PtyState& pty_state;
  const core::CommandTable& commands;
  // The single-instance claim; later launches call show_main_window. May be null.
  platform::SingleInstance* instance = nullptr;
};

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

int run_browser_host(const HostInputs& inputs, std::optional<uint16_t> port);

// The window host: GTK windows, tray and the script-message bridge, until the
// tray's "Quit", an exit request or a closed unfinished onboarding. Lives in
// the window module (window_module.h); the program reaches it through
// load_window_host().
// REQUIRES: a display (display_available()).
int run_window_host(const HostInputs& inputs, const AppContext& context, bool automation);

}  // namespace velto::desktop
