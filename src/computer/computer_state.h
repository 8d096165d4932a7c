// ComputerState: the one computer-use state of the process. The chats that
// allowed computer control, the running session with its approvals, the
// stop and pause flags, the two events, and the two global shortcuts.
//
// Locks, each separate: session, stop_reason, window_at_pause, on_stopped,
// on_paused, chat_permissions and the two chord flags. Order: session before
// stop_reason and before window_at_pause; the stop flag before the pause flag.
// stop and pause never take the session lock and never call the worker's
// queue while holding a lock that a step holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "computer/key_chord.h"
#include "core/event_sink.h"
#include "platform/desk_platform.h"
#include "platform/global_shortcuts.h"

namespace velto::computer {

enum class StopReason { kUser = 0, kHotkey = 1, kTakeover = 2 };
enum class AppScope { kOnce, kSession };
enum class SurfaceMode { kWindow, kPanel, kPause };

std::string_view stop_reason_text(StopReason reason);
std::string_view stop_reason_message(StopReason reason);
std::string_view app_scope_text(AppScope scope);

struct FrameRecord {
  uint64_t frame_id = 0;
  platform::MonitorInfo display;
  std::optional<uint64_t> window;
  std::vector<platform::DeskRect> own_areas;
  std::chrono::steady_clock::time_point captured_at;
};

struct KeyBaseline {
  bool available = false;
  uint64_t count = 0;
};

struct ComputerSession {
  std::string id;
  std::string chat_id;
  bool autonomous = false;
  std::chrono::milliseconds max_frame_age{180'000};
  std::map<std::string, AppScope> allowed_apps;
  KeyBaseline key_baseline;
  std::optional<platform::DeskPoint> pointer_baseline;
  std::optional<uint64_t> last_window;
  std::optional<FrameRecord> last_frame;

  std::vector<std::string> approved_keys() const;
  void clear_baselines() {
    key_baseline = {};
    pointer_baseline.reset();
  }
};

struct ChatPermissions {
  std::set<std::string> open_questions;
  std::set<std::string> allowed_chats;
};

// What the host gives computer use: the "main" window's operations and
// whether it has a native window to shrink and glow. Filled by the host at
// start-up; empty until then (the browser host has no native window).
struct HostWindow {
  std::function<bool()> exists;
  std::function<void()> show;
  std::function<void()> unminimize;
  std::function<void()> focus;
  bool shrinks = false;
  bool glows = false;
};

class SurfaceWindows;
enum class PanelCorner { kTopRight = 0, kBottomRight = 1, kBottomLeft = 2, kTopLeft = 3 };

// The status surface's state, behind its one lock (status_surface.h).
struct SurfaceState : std::enable_shared_from_this<SurfaceState> {
  std::mutex mutex;
  SurfaceMode mode = SurfaceMode::kWindow;  // applied to the main window
  std::vector<PanelCorner> corner_history;  // least recently left first
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<platform::DeskRect> panel_rect;
  std::optional<platform::DeskPoint> monitor;
  platform::DeskRect saved_rect;
  bool saved_maximized = false;
  bool saved_fullscreen = false;
  std::optional<bool> saved_decorated;
  std::optional<bool> saved_resizable;  // none: nothing saved
  bool glow = false;
  bool timer_running = false;
  bool focus = false;
  bool still = false;
  PanelCorner corner = PanelCorner::kTopRight;
  PanelCorner chosen_corner = PanelCorner::kTopRight;

  // The host's windows; none in a host without a native main window.
  std::shared_ptr<SurfaceWindows> windows;
  std::chrono::milliseconds keep_alive{10'000};
  std::chrono::milliseconds tick{1'000};
};

struct ChordFlag {
  std::mutex mutex;
  bool registered = false;
};

class ComputerState {
 public:
  ComputerState(std::shared_ptr<platform::DeskPlatform> platform,
                std::shared_ptr<platform::GlobalShortcuts> shortcuts,
                std::shared_ptr<ChordFlag> stop_flag, std::shared_ptr<ChordFlag> pause_flag);

  std::shared_ptr<platform::DeskPlatform> platform;
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;  // null: no facility here

  std::mutex session_mutex;
  std::optional<ComputerSession> session;  // under session_mutex
  uint64_t frame_counter = 0;              // under session_mutex

  std::mutex on_stopped_mutex;
  std::function<void(StopReason)> on_stopped;
  std::mutex on_paused_mutex;
  std::function<void()> on_paused;

  KeyChord stop_chord;
  KeyChord pause_chord;

  std::mutex window_at_pause_mutex;
  std::optional<uint64_t> window_at_pause;

  std::mutex chat_mutex;
  ChatPermissions chat_permissions;

  std::atomic<bool> stopped{false};
  std::mutex stop_reason_mutex;
  std::optional<StopReason> stop_reason;
  std::atomic<bool> paused{false};
  std::atomic<bool> active{false};

  std::shared_ptr<ChordFlag> stop_shortcut_registered;
  std::shared_ptr<ChordFlag> pause_shortcut_registered;

  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Sends "computer://stopped" and "computer://paused" through `events`
// (failures dropped).
void install_event_listeners(ComputerState& state, std::shared_ptr<core::EventSink> events);

// The record AppState holds: the once-cell of the state, the chord flags, the
// surface state and the host's window seam.
class ComputerUse {
 public:
  using PlatformFactory = std::function<std::shared_ptr<platform::DeskPlatform>()>;
  using ShortcutsFactory = std::function<std::shared_ptr<platform::GlobalShortcuts>()>;

  ComputerUse();

  // The state when a command created it already; never creates it.
  std::shared_ptr<ComputerState> existing() const;
  // The state, created on first use (two callers at once share one).
  std::shared_ptr<ComputerState> get(const std::shared_ptr<core::EventSink>& events);

  // Replaces what the first get() builds (tests: a fake desk).
  void set_factories(PlatformFactory platform, ShortcutsFactory shortcuts);

  void set_host_window(HostWindow window);
  HostWindow host_window() const;

  std::shared_ptr<ChordFlag> stop_shortcut_registered = std::make_shared<ChordFlag>();
  std::shared_ptr<ChordFlag> pause_shortcut_registered = std::make_shared<ChordFlag>();
  std::shared_ptr<SurfaceState> surface = std::make_shared<SurfaceState>();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ComputerState> state_;
  PlatformFactory make_platform_;
  ShortcutsFactory make_shortcuts_;
  HostWindow host_window_;
};

}  // namespace velto::computer
