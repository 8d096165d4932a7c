// The computer-use control handle held by AppState: idle until a session is
// set up. Plain data here; the computer-use subsystem gives it behaviour.
#pragma once

#include <atomic>
#include <memory>

namespace velto::computer {

struct ComputerControl {
  std::atomic<bool> set_up{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
};

}  // namespace velto::computer
