// The window host (GTK, WebKitGTK and the tray indicator) is built as a module
// of its own, "velto-window.so", that the program loads only when it opens a
// window: the browser host, --version and --help never map those libraries,
// which cost most of the program's start-up time and resident memory. The
// module takes every other symbol from the program itself (the program exports
// its symbols), so there is one copy of each subsystem in the process.
#pragma once

#include "core/result.h"
#include "desktop/app_context.h"
#include "desktop/host_loop.h"

namespace velto::desktop {

inline constexpr char kWindowModuleName[] = "velto-window.so";
// The module's entry: extern "C", so that its name survives unmangled.
inline constexpr char kWindowModuleEntry[] = "velto_run_window_host";
using RunWindowHost = int (*)(const HostInputs& inputs, const AppContext& context, bool automation);

// True when a display is there to open windows on (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

// Loads the window module from beside the program (the build folder, or the
// installed helper folder) and answers its entry.
core::Result<RunWindowHost> load_window_host();

}  // namespace velto::desktop
