// AppControl: how a command asks the running host (window host, browser host,
// headless start-up) to leave its event loop. The host registers itself at
// start-up and unregisters before it goes away.
//
//   exit_app              stop_all_backends, then request_exit(0).
//   restart_after_update  stop_all_backends, then request_exit(kRestartExitCode);
//                         the host, seeing that code, calls finish_exit and
//                         exits 0 after the relauncher was started. When no host
//                         takes the request, the relauncher starts and the
//                         process exits at once.
#pragma once

#include "core/result.h"

namespace velto::app {

class AppState;

// Inside the program only: the restart request, told apart from a quit.
inline constexpr int kRestartExitCode = 2147483647;

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Answers false when the request cannot be delivered (the loop is gone).
  virtual bool request_exit(int code) = 0;
};

// Registers (or, with nullptr, removes) the running host. Thread-safe. Once
// removed, the host receives no further request.
void set_app_control(AppControl* control);

// Registers a host for the lifetime of this object.
class ScopedAppControl {
 public:
  explicit ScopedAppControl(AppControl& control) { set_app_control(&control); }
  ~ScopedAppControl() { set_app_control(nullptr); }
  ScopedAppControl(const ScopedAppControl&) = delete;
  ScopedAppControl& operator=(const ScopedAppControl&) = delete;
};

// The status the process exits with for a requested code: for the restart the
// relauncher is started and 0 answered; any other code is answered unchanged.
int finish_exit(int requested);

// The bodies of the two commands (state may be null when none is managed).
void exit_app(AppState* state);
void restart_after_update(AppState* state);

}  // namespace velto::app
