// SurfaceWindows: the window operations the status surface needs from the
// host, for the main window ("main") and the glow window ("computer-glow").
// Sizes and positions are physical pixels. A host marshals each call to its
// own thread; reads answer none when they fail, changes are best effort.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/desk_platform.h"

namespace velto::computer {

struct SurfaceMonitor;

enum class WindowFlag { kDecorated, kResizable, kKeepAbove, kSkipTaskbar, kFocusable, kContentProtected };

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kGlowWindow = "computer-glow";

class SurfaceWindows {
 public:
  virtual ~SurfaceWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual std::optional<bool> fullscreen(std::string_view label) = 0;
  virtual void set_fullscreen(std::string_view label, bool on) = 0;
  virtual std::optional<bool> maximized(std::string_view label) = 0;
  virtual void set_maximized(std::string_view label, bool on) = 0;
  virtual std::optional<platform::DeskPoint> position(std::string_view label) = 0;
  virtual std::optional<platform::DeskPoint> size(std::string_view label) = 0;  // width, height
  virtual void set_position(std::string_view label, int32_t x, int32_t y) = 0;
  virtual void set_size(std::string_view label, int32_t width, int32_t height) = 0;
  virtual std::optional<bool> flag(std::string_view label, WindowFlag flag) = 0;
  virtual void set_flag(std::string_view label, WindowFlag flag, bool on) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void destroy(std::string_view label) = 0;
  // Makes the glow window: page "computer-glow.html", title "Velto AI
  // status", undecorated, off the taskbar, above, never focused.
  virtual core::Status create_glow_window() = 0;
  // Lets every pointer event through to the windows below.
  virtual core::Status set_click_through(std::string_view label) = 0;
  virtual std::vector<SurfaceMonitor> monitors() = 0;
  // Whether the main window has the keyboard focus of the desktop.
  virtual bool main_in_front() = 0;
  // Brings the first ordinary window of another program to the front.
  virtual void hand_foreground_away() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace velto::computer
