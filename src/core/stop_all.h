// stop_all_backends: the one stop-everything step every way out of the program
// runs first. Safe to call more than once; each step finds nothing to stop the
// second time.
#pragma once

namespace velto::core {

class AppState;

void stop_all_backends(AppState& state);

}  // namespace velto::core
