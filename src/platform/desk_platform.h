// DeskPlatform: the one way computer use reaches the desktop. Eighteen
// operations in a fixed order; the X11 form (platform/x11/x11_desk.h) runs the
// desktop ones on the computer control worker thread, tests use a fake.
//
// Errors: every failing operation answers a core::Error whose message is the
// sentence shown to the user. ErrorKind::kUnavailable marks the failure as
// "unavailable" (computer control cannot run here at all); any other kind is
// an ordinary failure. The platforms of this build name no OS permission.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/input_step.h"

namespace velto::platform {

enum class PlatformKind { kWindows = 0, kMac = 1, kLinux = 2 };

struct MonitorInfo {
  uint32_t id = 0;
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  float scale = 1.0F;
  bool primary = false;
};

// 4 bytes per pixel (R, G, B, A), rows top to bottom, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct DeskRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DeskRect&) const = default;
};

struct DeskPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const DeskPoint&) const = default;
};

// One top-level window.
struct WindowFacts {
  std::string key;                  // lower-case file name of the program; empty when unknown
  std::string name;                 // the app's display name; empty when unknown
  std::optional<std::string> exe;   // full path of the program
  std::optional<std::string> bundle_id;
  std::string title;
  std::string class_name;           // raw class text (X11: instance NUL class)
  uint64_t handle = 0;
  DeskRect rect;
  uint32_t pid = 0;
  bool minimized = false;
  bool is_self = false;
  bool launcher = false;
  bool capture_excluded = false;
  std::optional<bool> elevated;
};

// One accessible element.
struct ElementFacts {
  std::string role;  // the UI Automation control type name, or empty
  std::string name;
  bool password = false;
};

// One element as the tree walk reads it.
struct RawNode {
  std::string role;  // lower-case control type name, or empty
  std::string name;
  std::optional<std::string> state;
  std::optional<std::string> value;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t depth = 0;
  bool enabled = false;
  bool offscreen = false;
  bool focused = false;
  bool password = false;
};


class DeskPlatform {
 public:
  virtual ~DeskPlatform() = default;
  virtual PlatformKind platform_kind() const = 0;                                   // 1
  virtual core::Status check_input() = 0;                                           // 2
  virtual core::Result<std::vector<MonitorInfo>> list_monitors() = 0;               // 3
  virtual core::Result<RgbaImage> capture_monitor(uint32_t monitor_id) = 0;         // 4
  virtual core::Result<DeskPoint> pointer_position() = 0;                           // 5
  virtual std::optional<uint64_t> key_presses() = 0;                                // 6
  virtual core::Result<std::vector<WindowFacts>> list_windows() = 0;                // 7
  virtual core::Result<std::optional<WindowFacts>> foreground_window() = 0;         // 8
  virtual core::Result<std::optional<WindowFacts>> window_at(int32_t x, int32_t y) = 0;  // 9
  virtual core::Status focus_window(const WindowFacts& window) = 0;                 // 10
  virtual core::Status move_window(const WindowFacts& window, int32_t x, int32_t y, int32_t width,
                                   int32_t height) = 0;                             // 11
  virtual core::Status send_input(const InputStep& step) = 0;                       // 12
  virtual void release_inputs() = 0;                                                // 13
  virtual bool tree_available() = 0;                                                // 14
  virtual core::Result<std::vector<RawNode>> read_tree(const WindowFacts& window,
                                                       uint64_t node_limit) = 0;    // 15
  virtual std::optional<ElementFacts> element_at(int32_t x, int32_t y) = 0;         // 16
  virtual core::Result<ElementFacts> focused_element() = 0;                         // 17
  virtual void sleep(std::chrono::milliseconds duration) = 0;                       // 18
};

inline constexpr const char* kWorkerNotRunning =
    "The computer control worker is not running. Restart Velto AI and try again.";
inline constexpr const char* kTaskEndedUnexpectedly =
    "The computer control task ended unexpectedly. Try again.";

}  // namespace velto::platform
