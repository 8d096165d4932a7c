// Session services that a window's first frame waits on, asked for early.
#pragma once

namespace velto::platform {

// Asks the session bus, on threads of its own, for the two services that a
// window's start otherwise waits on while the bus starts them (a few hundred
// milliseconds each on a session where nothing has used them yet):
// - the accessibility bus, whose address WebKit asks for, blocking, before it
//   launches its first web process (skipped when AT_SPI_BUS_ADDRESS names it);
// - the Secret Service and its session, which the page's first credential read
//   (the provider keys, before its first render) would otherwise start.
// Nothing is read from the credential store and nothing is logged; a failure
// is left for the real use to report. Returns at once.
void warm_session_services();

}  // namespace velto::platform
