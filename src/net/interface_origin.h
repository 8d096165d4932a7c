// interface_origin: the origin under which the interface is served to its
// page, which ComfyUI must accept as a cross-origin caller. The window host
// serves "velto://localhost"; `velto --browser` serves
// "http://127.0.0.1:<port>". Each host records its origin when it starts;
// until one does, the window host's origin is answered. Thread-safe.
#pragma once

#include <string>

namespace velto::desktop {

inline constexpr const char* kWindowOrigin = "velto://localhost";

std::string interface_origin();
void set_interface_origin(std::string origin);

}  // namespace velto::desktop
