#include "core/stop_all.h"

#include <spdlog/spdlog.h>

#include "core/app_state.h"

namespace velto::core {

void stop_all_backends(AppState& state) {
  if (state.shutting_down.exchange(true)) return;
  spdlog::info("stopping all backends");
}

}  // namespace velto::core
