// The status surface: while the agent works the main window becomes a small
// panel in a corner of the monitor (or covers it for the pause question) and
// a click-through glow frames the monitor. This file holds the geometry and
// the corner rules; the host's windows are reached through HostWindow.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/computer_state.h"
#include "computer/surface_windows.h"
#include "platform/desk_platform.h"

namespace velto::computer {

std::string_view panel_corner_text(PanelCorner corner);
std::string_view surface_mode_text(SurfaceMode mode);
PanelCorner next_corner_clockwise(PanelCorner corner);

// A monitor as the window host lists it: physical pixels and a scale.
struct SurfaceMonitor {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  double scale = 1.0;
};

platform::DeskRect panel_rect(const SurfaceMonitor& monitor, PanelCorner corner);
// The whole monitor, one pixel short in height (so that no desktop takes the
// window for a full-screen one).
platform::DeskRect full_monitor_rect(const SurfaceMonitor& monitor);

// The other corners in the order a covered panel tries them.
std::array<PanelCorner, 3> corner_order(PanelCorner from);

// The free corner a covered panel moves to: none when it is not in the way
// (`in_the_way` false) or when every other corner covers a point too.
struct CornerChoice {
  bool in_the_way = false;
  std::optional<PanelCorner> corner;
};
CornerChoice clear_corner(const SurfaceMonitor& monitor, PanelCorner current, const std::vector<PanelCorner>& history,
                          const std::vector<platform::DeskPoint>& points);

struct PanelClear {
  enum Kind { kNotInTheWay, kMoved, kStuck } kind = kNotInTheWay;
  PanelCorner corner = PanelCorner::kTopRight;
};

// ---- The surface itself (every function takes the surface lock itself,
// except those marked "lock held").

// {mode, glow, glass, corner}.
nlohmann::json surface_style(const SurfaceState& surface);  // lock held
nlohmann::json set_surface(SurfaceState& surface, SurfaceMode mode, bool active, bool focus,
                           std::optional<platform::DeskPoint> monitor, bool still);
// computer_surface: the monitor looked up by id (an unknown id: none).
nlohmann::json computer_surface(SurfaceState& surface, platform::DeskPlatform* desk, SurfaceMode mode, bool active,
                                bool focus, std::optional<uint32_t> monitor_id, bool still);
nlohmann::json surface_corner(SurfaceState& surface, std::optional<PanelCorner> corner);

std::optional<SurfaceMonitor> choose_monitor(SurfaceWindows& windows, std::optional<platform::DeskPoint> position,
                                             std::optional<platform::DeskRect> rect);
void apply_window_mode(SurfaceState& surface, SurfaceMode mode);  // lock held
void show_glow(SurfaceState& surface, bool on);                   // lock held
PanelClear move_panel_clear(SurfaceState& surface, const std::vector<platform::DeskPoint>& points);  // lock held

// Under the surface lock: moves the panel off the points when the surface
// shows the panel and the main window exists; every other case is not in the
// way.
PanelClear clear_panel_for(SurfaceState& surface, const HostWindow& host, const std::vector<platform::DeskPoint>& points);

}  // namespace velto::computer
