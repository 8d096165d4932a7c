#include "computer/activity_watch.h"

#include <cmath>
#include <mutex>

#include "computer/action_engine.h"

namespace velto::computer {

std::optional<ComputerError> watch_check(ComputerState& state, ComputerSession& session) {
  const auto keys = state.platform->key_presses();
  if (keys && session.key_baseline.available && *keys != session.key_baseline.count) return pause_and_refuse(state);
  if (session.pointer_baseline) {
    auto at = state.platform->pointer_position();
    if (at) {
      const double dx = static_cast<double>(at->x) - session.pointer_baseline->x;
      const double dy = static_cast<double>(at->y) - session.pointer_baseline->y;
      if (std::sqrt(dx * dx + dy * dy) > kPointerSlackPx) return pause_and_refuse(state);
    }
  }
  return std::nullopt;
}

nlohmann::json computer_watch(ComputerState& state) {
  if (!state.paused.load() && !state.stopped.load()) {
    std::unique_lock lock(state.session_mutex, std::try_to_lock);
    if (lock.owns_lock() && state.session && state.session->autonomous) watch_check(state, *state.session);
  }
  return {{"paused", state.paused.load()}};
}

}  // namespace velto::computer
