// What the window logic needs from a host (the GTK window host, the browser
// host, or a fake in tests): windows by label, a tray, events to the pages,
// exit, and a timer source. Window operations may be called from any thread;
// a host marshals them onto its own thread. A failed operation is ignored by
// the callers, so these answer nothing except where a question is asked.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::desktop {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool exists(std::string_view label) = 0;
  // Nothing when the question fails (no such window).
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  // Ends a window without its close handling.
  virtual void destroy(std::string_view label) = 0;
  // Makes the "onboarding" window (640 × 640, "Velto AI", index.html).
  virtual core::Status create_onboarding_window() = 0;
  // Menu "show"/"Show", "quit"/"Quit", tooltip "Velto AI", the icon chain.
  virtual core::Status install_tray() = 0;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void exit(int code) = 0;
  // Runs `task` once after `delay`, on a thread of its own (never the host's).
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The backend operations the window logic starts or calls.
class BackendHooks {
 public:
  virtual ~BackendHooks() = default;
  virtual void stop_all_backends() = 0;
  virtual core::Result<nlohmann::json> release_local_backends() = 0;
  virtual void start_watch_sidecars() = 0;
  virtual void start_autostart_backends() = 0;
  // The interface's store snapshot text, or nothing.
  virtual std::optional<std::string> read_store_backup() = 0;
};

}  // namespace velto::desktop
