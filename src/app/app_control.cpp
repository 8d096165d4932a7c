#include "app/app_control.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/errors.h"
#include "core/logging.h"
#include "app/relaunch.h"
#include "app/stop_all.h"

namespace velto::app {
using namespace velto::core;
namespace {

std::mutex& control_mutex() {
  static std::mutex mutex;
  return mutex;
}
AppControl*& current_control() {
  static AppControl* control = nullptr;
  return control;
}

bool deliver(int code) {
  std::lock_guard hold(control_mutex());
  return current_control() && current_control()->request_exit(code);
}

// Nobody took the request: leave at once (the backends are already stopped).
[[noreturn]] void leave_now(int status) {
  std::fflush(stdout);
  flush_logs();
  std::_Exit(status);
}

}  // namespace

void set_app_control(AppControl* control) {
  std::lock_guard hold(control_mutex());
  current_control() = control;
}

int finish_exit(int requested) {
  if (requested != kRestartExitCode) return requested;
  if (auto started = relaunch_self_after_exit(); !started) {
    log::error("velto_ai::commands::system", "restart failed: " + error_text(started.error()));
  }
  return 0;
}

void exit_app(AppState* state) {
  if (state) stop_all_backends(*state);
  if (!deliver(0)) leave_now(0);
}

void restart_after_update(AppState* state) {
  if (state) stop_all_backends(*state);
  if (!deliver(kRestartExitCode)) leave_now(finish_exit(kRestartExitCode));
}

}  // namespace velto::app
