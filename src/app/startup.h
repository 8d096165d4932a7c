// The start-up steps that run before AppState exists: logging, the start
// line, the Python lookup and the settings read. Runs on the main thread.
#pragma once

#include "app/app_state.h"

namespace velto::app {

// Sets up logging, logs "Velto AI starting", resolves Python and reads the
// persisted settings; answers what AppState is built from.
AppStateInit prepare_startup();

}  // namespace velto::app
