// The window commands the interface calls: `show_window` (acts on the caller's
// window), `is_onboarding_done`, `onboarding_window_open` and
// `set_onboarding_done` {done?} (absent means true). Each answers through the
// given AnswerFn exactly once.
#pragma once

#include <string_view>

#include "desktop/page_bridge.h"
#include "desktop/shell_logic.h"

namespace velto::desktop {

// True when `name` is one of the window commands (and it was answered).
bool run_window_command(ShellLogic& logic, const PageCall& call);

}  // namespace velto::desktop
