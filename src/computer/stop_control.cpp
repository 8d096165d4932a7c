/*
 * Ends or pauses computer control through flags, records and callbacks in the shared
 * ComputerState, whose mutexes are taken one at a time, each released before the next.
 */
#include "computer/stop_control.h"

namespace velto::computer {

void stop_computer_control(ComputerState& state, StopReason reason) {
  bool recorded = false;
  {
    std::lock_guard lock(state.stop_reason_mutex);
    if (!state.stop_reason) {
      state.stop_reason = reason;
      recorded = true;
    }
  }
  // Raised after the reason is stored, so a thread that sees the flag finds the reason as well.
  state.stopped.exchange(true);
  state.paused.exchange(false);
  {
    std::lock_guard lock(state.window_at_pause_mutex);
    state.window_at_pause.reset();
  }
  if (recorded) {
    std::lock_guard lock(state.on_stopped_mutex);
    if (state.on_stopped) state.on_stopped(reason);
  }
}

bool pause_computer_control(ComputerState& state) {
  if (!state.active.load() || state.stopped.load()) return false;
  // Only the call that raises the flag goes on; a repeat answers true but keeps the first
  // remembered window and sends no second callback.
  if (state.paused.exchange(true)) return true;
  std::optional<uint64_t> remembered;
  if (auto front = state.platform->foreground_window(); front && *front && !(*front)->is_self) {
    remembered = (*front)->handle;
  }
  {
    std::lock_guard lock(state.window_at_pause_mutex);
    state.window_at_pause = remembered;
  }
  std::lock_guard lock(state.on_paused_mutex);
  if (state.on_paused) state.on_paused();
  return true;
}

std::optional<StopReason> current_stop_reason(ComputerState& state) {
  if (!state.stopped.load()) return std::nullopt;
  std::lock_guard lock(state.stop_reason_mutex);
  return state.stop_reason.value_or(StopReason::kUser);
}

}  // namespace velto::computer
