#include "computer/stop_control.h"

namespace velto::computer {

void stop_computer_control(ComputerControl& control, int reason) {
  std::function<void()> listener;
  {
    std::lock_guard hold(control.mutex);
    bool first = !control.stop.exchange(true);
    if (!control.stop_reason) control.stop_reason = reason;
    control.paused = false;
    if (first) listener = control.on_stopped;
  }
  if (listener) listener();
}

}  // namespace velto::computer
