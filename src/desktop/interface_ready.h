// The interface's readiness line. Each page tells the backend, over the
// bridge, when its first render has been painted (the event
// "interface:ready"); the first such report of the process is logged as
// "Interface ready in N ms", N counted from the program's exec.
#pragma once

#include <optional>
#include <string_view>

namespace velto::desktop {

inline constexpr std::string_view kInterfaceReadyEvent = "interface:ready";

// Milliseconds since this process was started (exec), to the kernel's clock
// tick (10 ms); nothing when /proc cannot be read.
std::optional<long> ms_since_exec();

// Logs the readiness line on the first call of the process; later calls do nothing.
void note_interface_ready();

}  // namespace velto::desktop
