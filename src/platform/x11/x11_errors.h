// Process-wide Xlib error handling for our own connections: an error on a
// registered connection is recorded (a window that vanished mid-query
// answers its default), any other connection's error goes to the handler
// that was installed before ours. A lost X server ends the connection's
// use instead of the program.
#pragma once

#include <X11/Xlib.h>

namespace velto::platform::x11 {

// Opens a connection to DISPLAY and registers it; null when there is none.
Display* open_connection();
// Unregisters and closes (not for a connection whose server went away).
void close_connection(Display* display);
// Whether an X error was recorded on `display` since the last call (clears it).
bool take_error(Display* display);
// Whether the server of `display` went away.
bool connection_lost(Display* display);

}  // namespace velto::platform::x11
