#include "computer/status_surface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "computer/action_engine.h"

namespace velto::computer {

namespace {

int32_t saturate(double value) {
  const double clamped = std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                    static_cast<double>(std::numeric_limits<int32_t>::max()));
  return static_cast<int32_t>(clamped);
}

int32_t scaled(double length, double scale) { return saturate(std::round(length * scale)); }

platform::DeskRect grown(const platform::DeskRect& rect, int32_t by) {
  return {saturate(static_cast<double>(rect.x) - by), saturate(static_cast<double>(rect.y) - by),
          saturate(static_cast<double>(rect.width) + 2.0 * by), saturate(static_cast<double>(rect.height) + 2.0 * by)};
}

bool covers(const platform::DeskRect& rect, const std::vector<platform::DeskPoint>& points) {
  return std::any_of(points.begin(), points.end(), [&](const auto& p) { return point_in_area(p, rect); });
}

}  // namespace

std::string_view panel_corner_text(PanelCorner corner) {
  switch (corner) {
    case PanelCorner::kTopRight: return "top_right";
    case PanelCorner::kBottomRight: return "bottom_right";
    case PanelCorner::kBottomLeft: return "bottom_left";
    case PanelCorner::kTopLeft: return "top_left";
  }
  return "top_right";
}

std::string_view surface_mode_text(SurfaceMode mode) {
  switch (mode) {
    case SurfaceMode::kWindow: return "window";
    case SurfaceMode::kPanel: return "panel";
    case SurfaceMode::kPause: return "pause";
  }
  return "window";
}

PanelCorner next_corner_clockwise(PanelCorner corner) {
  return static_cast<PanelCorner>((static_cast<int>(corner) + 1) % 4);
}

platform::DeskRect panel_rect(const SurfaceMonitor& monitor, PanelCorner corner) {
  const int32_t margin = scaled(12, monitor.scale);
  const int32_t width =
      std::min(scaled(380, monitor.scale), std::max(saturate(static_cast<double>(monitor.width) - 2.0 * margin), 1));
  const int32_t height =
      std::min(scaled(480, monitor.scale), std::max(saturate(static_cast<double>(monitor.height) - 2.0 * margin), 1));
  const bool right = corner == PanelCorner::kTopRight || corner == PanelCorner::kBottomRight;
  const bool bottom = corner == PanelCorner::kBottomRight || corner == PanelCorner::kBottomLeft;
  const int32_t x = right ? saturate(static_cast<double>(monitor.x) + monitor.width - margin - width)
                          : saturate(static_cast<double>(monitor.x) + margin);
  const int32_t y = bottom ? saturate(static_cast<double>(monitor.y) + monitor.height - margin - height)
                           : saturate(static_cast<double>(monitor.y) + margin);
  return {x, y, width, height};
}

platform::DeskRect full_monitor_rect(const SurfaceMonitor& monitor) {
  return {monitor.x, monitor.y, monitor.width, monitor.height >= 3 ? monitor.height - 1 : 1};
}

std::array<PanelCorner, 3> corner_order(PanelCorner from) {
  switch (from) {
    case PanelCorner::kTopRight: return {PanelCorner::kBottomRight, PanelCorner::kTopLeft, PanelCorner::kBottomLeft};
    case PanelCorner::kBottomRight: return {PanelCorner::kTopRight, PanelCorner::kBottomLeft, PanelCorner::kTopLeft};
    case PanelCorner::kBottomLeft: return {PanelCorner::kTopLeft, PanelCorner::kBottomRight, PanelCorner::kTopRight};
    case PanelCorner::kTopLeft: return {PanelCorner::kBottomLeft, PanelCorner::kTopRight, PanelCorner::kBottomRight};
  }
  return {PanelCorner::kBottomRight, PanelCorner::kTopLeft, PanelCorner::kBottomLeft};
}

CornerChoice clear_corner(const SurfaceMonitor& monitor, PanelCorner current, const std::vector<PanelCorner>& history,
                          const std::vector<platform::DeskPoint>& points) {
  if (!covers(panel_rect(monitor, current), points)) return {};
  const int32_t room = scaled(16, monitor.scale);
  // Position in the history: -1 for a corner never left (the oldest).
  const auto left_at = [&](PanelCorner corner) -> long {
    const auto it = std::find(history.rbegin(), history.rend(), corner);
    return it == history.rend() ? -1 : static_cast<long>(history.rend() - it - 1);
  };
  std::optional<PanelCorner> best;
  for (const auto corner : corner_order(current)) {
    if (covers(grown(panel_rect(monitor, corner), room), points)) continue;
    if (!best || left_at(corner) < left_at(*best)) best = corner;
  }
  return {true, best};
}

PanelClear clear_panel_for(SurfaceState& surface, const HostWindow&, const std::vector<platform::DeskPoint>& points) {
  std::lock_guard lock(surface.mutex);
  if (surface.mode != SurfaceMode::kPanel || !surface.windows || !surface.windows->exists(kMainWindow)) return {};
  return move_panel_clear(surface, points);
}

}  // namespace velto::computer

namespace velto::computer {

namespace {

using Clock = std::chrono::steady_clock;

bool has_main(SurfaceState& surface) { return surface.windows && surface.windows->exists(kMainWindow); }

std::optional<platform::DeskRect> saved_rect_of(const SurfaceState& surface) {
  if (!surface.saved_resizable) return std::nullopt;
  return surface.saved_rect;
}

void turn_off(SurfaceState& surface) {
  surface.deadline.reset();
  surface.monitor.reset();
  surface.focus = false;
  if (has_main(surface)) apply_window_mode(surface, SurfaceMode::kWindow);
  show_glow(surface, false);
}

void start_timer(SurfaceState& surface) {
  if (surface.timer_running) return;
  std::weak_ptr<SurfaceState> weak = surface.weak_from_this();
  if (weak.expired()) return;
  surface.timer_running = true;
  std::thread([weak, tick = surface.tick] {
    for (;;) {
      std::this_thread::sleep_for(tick);
      auto shared = weak.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      if (!shared->deadline || Clock::now() >= *shared->deadline) {
        if (shared->deadline) turn_off(*shared);
        shared->timer_running = false;
        return;
      }
    }
  }).detach();
}

int32_t eased(int32_t from, int32_t to, double progress) {
  return saturate(static_cast<double>(from) + std::round((static_cast<double>(to) - from) * progress));
}

}  // namespace

nlohmann::json surface_style(const SurfaceState& surface) {
  return {{"mode", surface_mode_text(surface.mode)},
          {"glow", surface.glow},
          {"glass", true},
          {"corner", panel_corner_text(surface.corner)}};
}

std::optional<SurfaceMonitor> choose_monitor(SurfaceWindows& windows, std::optional<platform::DeskPoint> position,
                                             std::optional<platform::DeskRect> rect) {
  const auto monitors = windows.monitors();
  if (monitors.empty()) return std::nullopt;
  if (position) {
    for (const auto& m : monitors) {
      const bool physical = m.x == position->x && m.y == position->y;
      const bool logical = m.scale > 0 && std::lround(m.x / m.scale) == position->x &&
                           std::lround(m.y / m.scale) == position->y;
      if (physical || logical) return m;
    }
  }
  if (rect) {
    const platform::DeskPoint centre{saturate(rect->x + rect->width / 2 * 1.0), saturate(rect->y + rect->height / 2 * 1.0)};
    for (const auto& m : monitors) {
      if (point_in_area(centre, {m.x, m.y, m.width, m.height})) return m;
    }
  }
  return monitors.front();
}

void show_glow(SurfaceState& surface, bool on) {
  SurfaceWindows* windows = surface.windows.get();
  if (!on) {
    if (windows && windows->exists(kGlowWindow)) windows->destroy(kGlowWindow);
    surface.glow = false;
    return;
  }
  if (!windows || !windows->exists(kMainWindow)) return;
  const auto monitor = choose_monitor(*windows, surface.monitor, saved_rect_of(surface));
  if (!monitor) return;
  if (!windows->exists(kGlowWindow) && !windows->create_glow_window()) {
    surface.glow = false;
    return;
  }
  if (!windows->set_click_through(kGlowWindow)) {
    windows->destroy(kGlowWindow);
    surface.glow = false;
    return;
  }
  const platform::DeskRect full = full_monitor_rect(*monitor);
  windows->set_size(kGlowWindow, full.width, full.height);
  windows->set_position(kGlowWindow, full.x, full.y);
  windows->show(kGlowWindow);
  surface.glow = true;
}

void apply_window_mode(SurfaceState& surface, SurfaceMode mode) {
  SurfaceWindows& windows = *surface.windows;
  if (mode == SurfaceMode::kWindow) {
    surface.panel_rect.reset();
    surface.corner = surface.chosen_corner;
    surface.corner_history.clear();
    if (surface.saved_resizable) {
      windows.set_flag(kMainWindow, WindowFlag::kKeepAbove, false);
      windows.set_flag(kMainWindow, WindowFlag::kContentProtected, false);
      windows.set_flag(kMainWindow, WindowFlag::kSkipTaskbar, false);
      windows.set_flag(kMainWindow, WindowFlag::kFocusable, true);
      windows.set_flag(kMainWindow, WindowFlag::kDecorated, surface.saved_decorated.value_or(true));
      windows.set_flag(kMainWindow, WindowFlag::kResizable, *surface.saved_resizable);
      windows.set_size(kMainWindow, surface.saved_rect.width, surface.saved_rect.height);
      windows.set_position(kMainWindow, surface.saved_rect.x, surface.saved_rect.y);
      if (surface.saved_maximized) windows.set_maximized(kMainWindow, true);
      if (surface.saved_fullscreen) windows.set_fullscreen(kMainWindow, true);
      surface.saved_decorated.reset();
      surface.saved_resizable.reset();
    }
    surface.mode = SurfaceMode::kWindow;
    return;
  }

  // 1. Save once.
  if (!surface.saved_resizable) {
    const bool fullscreen = windows.fullscreen(kMainWindow).value_or(false);
    const bool maximized = windows.maximized(kMainWindow).value_or(false);
    if (fullscreen) windows.set_fullscreen(kMainWindow, false);
    if (maximized) windows.set_maximized(kMainWindow, false);
    if (fullscreen || maximized) windows.sleep(std::chrono::milliseconds(120));
    const auto position = windows.position(kMainWindow);
    const auto size = windows.size(kMainWindow);
    if (!position || !size) {
      if (maximized) windows.set_maximized(kMainWindow, true);
      if (fullscreen) windows.set_fullscreen(kMainWindow, true);
      return;
    }
    surface.saved_rect = {position->x, position->y, size->x, size->y};
    surface.saved_maximized = maximized;
    surface.saved_fullscreen = fullscreen;
    surface.saved_decorated = windows.flag(kMainWindow, WindowFlag::kDecorated).value_or(true);
    surface.saved_resizable = windows.flag(kMainWindow, WindowFlag::kResizable).value_or(true);
    windows.set_flag(kMainWindow, WindowFlag::kDecorated, false);
    windows.set_flag(kMainWindow, WindowFlag::kResizable, false);
    windows.set_flag(kMainWindow, WindowFlag::kKeepAbove, true);
    windows.set_flag(kMainWindow, WindowFlag::kSkipTaskbar, true);
    windows.set_flag(kMainWindow, WindowFlag::kContentProtected, true);
  }
  // 2-3. The monitor and the target.
  const auto monitor = choose_monitor(windows, surface.monitor, saved_rect_of(surface));
  if (!monitor) return;
  const platform::DeskRect target =
      mode == SurfaceMode::kPause ? full_monitor_rect(*monitor) : panel_rect(*monitor, surface.corner);
  // 4-5. Focus.
  windows.set_flag(kMainWindow, WindowFlag::kFocusable, surface.focus);
  if (!surface.focus && windows.main_in_front()) windows.hand_foreground_away();
  // 6. Place.
  if (!(surface.panel_rect && *surface.panel_rect == target)) {
    const bool animate = mode == SurfaceMode::kPanel && !surface.still && surface.mode == SurfaceMode::kPanel &&
                         surface.panel_rect && surface.panel_rect->width == target.width &&
                         surface.panel_rect->height == target.height;
    if (animate) {
      const platform::DeskRect from = *surface.panel_rect;
      for (int i = 0; i < 13; ++i) {
        const double t = (i + 1) / 14.0;
        const double e = 1.0 - std::pow(1.0 - t, 3.0);
        windows.set_position(kMainWindow, eased(from.x, target.x, e), eased(from.y, target.y, e));
        windows.sleep(std::chrono::milliseconds(16));
      }
      windows.set_position(kMainWindow, target.x, target.y);
      windows.sleep(std::chrono::milliseconds(16));
    } else {
      windows.set_size(kMainWindow, target.width, target.height);
      windows.set_position(kMainWindow, target.x, target.y);
    }
    surface.panel_rect = target;
    (void)windows.position(kMainWindow);
  }
  // 7-8.
  if (surface.focus) windows.focus(kMainWindow);
  surface.mode = mode;
}

nlohmann::json set_surface(SurfaceState& surface, SurfaceMode mode, bool active, bool focus,
                           std::optional<platform::DeskPoint> monitor, bool still) {
  std::lock_guard lock(surface.mutex);
  if (monitor) surface.monitor = monitor;
  surface.still = still;
  SurfaceMode used = mode;
  if (active) {
    surface.deadline = Clock::now() + surface.keep_alive;
  } else {
    surface.monitor.reset();
    surface.deadline.reset();
    used = SurfaceMode::kWindow;
  }
  surface.focus = used != SurfaceMode::kWindow && focus;
  if (has_main(surface)) apply_window_mode(surface, used);
  show_glow(surface, active);
  if (active) start_timer(surface);
  return surface_style(surface);
}

nlohmann::json computer_surface(SurfaceState& surface, platform::DeskPlatform* desk, SurfaceMode mode, bool active,
                                bool focus, std::optional<uint32_t> monitor_id, bool still) {
  std::optional<platform::DeskPoint> position;
  if (monitor_id && desk != nullptr) {
    if (auto monitors = desk->list_monitors()) {
      for (const auto& m : *monitors) {
        if (m.id == *monitor_id) position = platform::DeskPoint{m.x, m.y};
      }
    }
  }
  return set_surface(surface, mode, active, focus, position, still);
}

nlohmann::json surface_corner(SurfaceState& surface, std::optional<PanelCorner> corner) {
  std::lock_guard lock(surface.mutex);
  const PanelCorner next = corner.value_or(next_corner_clockwise(surface.corner));
  surface.corner = next;
  surface.chosen_corner = next;
  surface.corner_history.clear();
  if (surface.mode == SurfaceMode::kPanel && has_main(surface)) apply_window_mode(surface, SurfaceMode::kPanel);
  return surface_style(surface);
}

void keep_surface_alive(SurfaceState& surface) {
  std::lock_guard lock(surface.mutex);
  surface.deadline = Clock::now() + surface.keep_alive;
  show_glow(surface, true);
  start_timer(surface);
}

void ensure_surface(SurfaceState& surface) {
  {
    std::lock_guard lock(surface.mutex);
    if (surface.mode != SurfaceMode::kWindow) return;
  }
  set_surface(surface, SurfaceMode::kPanel, true, false, std::nullopt, false);
}

void surface_off(SurfaceState& surface) {
  std::lock_guard lock(surface.mutex);
  turn_off(surface);
}

PanelClear move_panel_clear(SurfaceState& surface, const std::vector<platform::DeskPoint>& points) {
  const auto monitor = choose_monitor(*surface.windows, surface.monitor, saved_rect_of(surface));
  if (!monitor) return {PanelClear::kStuck, surface.corner};
  const CornerChoice choice = clear_corner(*monitor, surface.corner, surface.corner_history, points);
  if (!choice.in_the_way) return {PanelClear::kNotInTheWay, surface.corner};
  if (!choice.corner) return {PanelClear::kStuck, surface.corner};
  std::erase(surface.corner_history, surface.corner);
  surface.corner_history.push_back(surface.corner);
  surface.corner = *choice.corner;
  apply_window_mode(surface, SurfaceMode::kPanel);
  return {PanelClear::kMoved, surface.corner};
}

}  // namespace velto::computer
