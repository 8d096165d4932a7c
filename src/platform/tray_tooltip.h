// The tray item's tooltip. The indicator library exports a StatusNotifierItem
// without the ToolTip property, so hosts would show no tooltip. This adds it
// on the shared session-bus connection the library uses: a Properties.Get of
// "ToolTip" is answered here, and the reply to Properties.GetAll gains the
// member. Everything else on the connection passes unchanged.
//
// Call once, on any thread, before or after the indicator is made.
#pragma once

#include <string>

namespace velto::platform {

// False when the session bus cannot be reached (the tray then has no host anyway).
bool serve_tray_tooltip(const std::string& title);

}  // namespace velto::platform
