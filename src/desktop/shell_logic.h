// The window logic of the desktop application: the setup hook, which window
// the user sees first, the force-show and hand-over fallbacks, hiding the main
// window to the tray with a delayed release of the local backends, the tray
// handlers, the onboarding window with its marker, and the window commands
// (`show_window`, `is_onboarding_done`, `onboarding_window_open`,
// `set_onboarding_done`).
//
// Coded against WindowControl and BackendHooks so both hosts share it and
// tests can drive it with a fake host and a manual clock. Thread-safe: the
// shared state is the hide generation (atomic), the windows already put on
// screen (under a lock) and the marker file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/window_control.h"

namespace velto::desktop {

struct ShellTimings {
  std::chrono::milliseconds force_show{10'000};
  std::chrono::milliseconds handover{15'000};
  std::chrono::milliseconds release{30'000};
};

class ShellLogic {
 public:
  using PrintLine = std::function<void(const std::string&)>;

  ShellLogic(WindowControl& windows, BackendHooks& backends, PrintLine print_line, ShellTimings timings = {});

  // Steps 1-9 of the setup hook. Fails (and so the start) when the
  // onboarding window or the tray cannot be made.
  core::Status setup_app();

  // "onboarding" while it exists, else "main", else nothing.
  std::optional<std::string> front_window();
  void show_main_window();
  void reveal_window(std::string_view label);

  // A close request of the main window: the host prevents the close.
  void on_main_close_requested();
  // A close request of the onboarding window; true when the window may close
  // as usual (the marker is set). Otherwise the program stops and exits 0.
  bool on_onboarding_close_requested();
  void on_tray_menu(std::string_view item_id);
  void on_tray_icon_activated();

  // Commands.
  core::Status show_window(std::string_view caller_label, bool top_level = true);
  bool is_onboarding_done();
  bool onboarding_window_open();
  // Answers the marker's error sentence on failure; nothing else fails it.
  std::optional<std::string> set_onboarding_done(bool done);

  std::uint64_t hide_generation() const { return hide_generation_.load(); }

 private:
  core::Status open_onboarding_window();
  void force_show_fallback();
  void handover_fallback();
  void release_backends_on_hide(std::uint64_t generation);
  // A window its page asked for, the user brought up from the tray or closed
  // to it: the force-show fallback leaves it as it is.
  void note_on_screen(std::string_view label);
  bool was_on_screen(std::string_view label);

  WindowControl& windows_;
  BackendHooks& backends_;
  PrintLine print_line_;
  ShellTimings timings_;
  std::atomic<std::uint64_t> hide_generation_{0};
  std::mutex on_screen_mutex_;
  std::set<std::string, std::less<>> on_screen_;
};

}  // namespace velto::desktop
