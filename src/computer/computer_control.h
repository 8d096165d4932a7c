// The computer-use control handle held by AppState: idle until a session is
// set up. Plain data here; the computer-use subsystem gives it behaviour.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto::computer {

struct ComputerControl {
  std::atomic<bool> set_up{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::mutex mutex;
  std::optional<int> stop_reason;     // the first reason given (0 user, 1 hotkey, 2 takeover)
  std::function<void()> on_stopped;   // called on the first stop only
};

}  // namespace velto::computer
