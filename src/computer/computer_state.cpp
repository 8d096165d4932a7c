#include "computer/computer_state.h"

#include "computer/stop_control.h"
#include "core/result.h"
#include "platform/x11/x11_desk.h"

namespace velto::computer {

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::kUser: return "user";
    case StopReason::kHotkey: return "hotkey";
    case StopReason::kTakeover: return "takeover";
  }
  return "";
}

std::string_view stop_reason_message(StopReason reason) {
  switch (reason) {
    case StopReason::kUser: return "The user stopped computer control.";
    case StopReason::kHotkey: return "The user stopped computer control with the stop shortcut.";
    case StopReason::kTakeover: return "The user took over the mouse or keyboard, so computer control stopped.";
  }
  return "";
}

std::string_view app_scope_text(AppScope scope) {
  return scope == AppScope::kOnce ? "once" : "session";
}

std::vector<std::string> ComputerSession::approved_keys() const {
  std::vector<std::string> keys;
  keys.reserve(allowed_apps.size());
  for (const auto& [key, scope] : allowed_apps) keys.push_back(key);
  return keys;
}

// The two fixed chords, which always parse. (MUST's message concatenation
// trips a false -Warray-bounds in g++ 12 here.)
static KeyChord fixed_chord(std::string_view text) {
  auto chord = parse_chord(text);
  if (!chord) core::fatal_invariant("a fixed shortcut chord does not parse");
  return *std::move(chord);
}

ComputerState::ComputerState(std::shared_ptr<platform::DeskPlatform> desk,
                             std::shared_ptr<platform::GlobalShortcuts> facility,
                             std::shared_ptr<ChordFlag> stop_flag, std::shared_ptr<ChordFlag> pause_flag)
    : platform(std::move(desk)),
      shortcuts(std::move(facility)),
      stop_chord(fixed_chord("ctrl+alt+escape")),
      pause_chord(fixed_chord("ctrl+alt+space")),
      stop_shortcut_registered(std::move(stop_flag)),
      pause_shortcut_registered(std::move(pause_flag)) {}

void install_event_listeners(ComputerState& state, std::shared_ptr<core::EventSink> events) {
  {
    std::lock_guard lock(state.on_stopped_mutex);
    state.on_stopped = [events](StopReason reason) {
      if (!events) return;
      (void)events->emit_json("computer://stopped",
                              {{"reason", stop_reason_text(reason)}, {"message", stop_reason_message(reason)}});
    };
  }
  std::lock_guard lock(state.on_paused_mutex);
  state.on_paused = [events] {
    if (!events) return;
    (void)events->emit_json("computer://paused", nlohmann::json::object());
  };
}

ComputerUse::ComputerUse()
    : make_platform_([] { return platform::make_x11_desk(); }),
      make_shortcuts_([]() -> std::shared_ptr<platform::GlobalShortcuts> { return platform::make_x11_shortcuts(); }) {}

std::shared_ptr<ComputerState> ComputerUse::existing() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::shared_ptr<ComputerState> ComputerUse::get(const std::shared_ptr<core::EventSink>& events) {
  std::lock_guard lock(mutex_);
  if (!state_) {
    auto state = std::make_shared<ComputerState>(make_platform_(), make_shortcuts_(),
                                                 stop_shortcut_registered, pause_shortcut_registered);
    install_event_listeners(*state, events);
    state_ = std::move(state);
  }
  return state_;
}

void ComputerUse::set_factories(PlatformFactory platform, ShortcutsFactory shortcuts) {
  std::lock_guard lock(mutex_);
  make_platform_ = std::move(platform);
  make_shortcuts_ = std::move(shortcuts);
}

void ComputerUse::set_host_window(HostWindow window) {
  std::lock_guard lock(mutex_);
  host_window_ = std::move(window);
}

HostWindow ComputerUse::host_window() const {
  std::lock_guard lock(mutex_);
  return host_window_;
}

}  // namespace velto::computer
