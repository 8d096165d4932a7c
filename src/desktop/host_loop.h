// The event loop of the process once start-up is done. The browser host runs
// until SIGINT, SIGTERM or an exit request, then stops every backend and
// answers the exit code.
#pragma once

#include <cstdint>
#include <optional>

#include "core/app_state.h"

namespace velto::desktop {

int run_browser_host(core::AppState& state, std::optional<uint16_t> port);

}  // namespace velto::desktop
