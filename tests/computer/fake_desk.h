// FakeDesk: the desk platform in memory, for the computer-use logic.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desk_platform.h"
#include "platform/global_shortcuts.h"

namespace velto::test {

class FakeDesk : public platform::DeskPlatform {
 public:
  std::mutex mutex;
  std::optional<core::Error> input_error;
  bool tree = true;
  std::vector<platform::MonitorInfo> monitors{{1, "one", 0, 0, 2560, 1440, 2560, 1440, 1.0F, true}};
  std::vector<platform::WindowFacts> windows;
  std::optional<platform::WindowFacts> front;
  std::optional<platform::DeskPoint> pointer;
  std::optional<platform::ElementFacts> focus;
  std::vector<platform::RawNode> tree_nodes;
  std::function<void()> on_capture;  // runs inside capture_monitor
  std::vector<uint64_t> focused;     // windows brought to the front
  uint8_t fill = 200;
  // Input: what was sent, released and slept; `on_send` runs after each
  // step is recorded (a test moves the pointer or another window to the
  // front there).
  std::optional<uint64_t> keys;
  std::optional<platform::ElementFacts> element;
  uint32_t element_calls = 0;
  std::function<std::optional<platform::WindowFacts>(int32_t, int32_t)> under;  // window_at; default: front
  std::vector<platform::InputStep> sent;
  std::function<void(const platform::InputStep&)> on_send;
  std::optional<core::Error> send_error;
  uint32_t releases = 0;
  std::vector<uint64_t> slept;
  bool windows_move = true;
  std::vector<platform::DeskRect> moves;

  platform::PlatformKind platform_kind() const override { return platform::PlatformKind::kLinux; }
  core::Status check_input() override {
    if (input_error) return std::unexpected(*input_error);
    return {};
  }
  core::Result<std::vector<platform::MonitorInfo>> list_monitors() override { return monitors; }
  core::Result<platform::RgbaImage> capture_monitor(uint32_t id) override {
    if (on_capture) on_capture();
    for (const auto& m : monitors) {
      if (m.id == id) {
        platform::RgbaImage image;
        image.width = m.pixel_width;
        image.height = m.pixel_height;
        image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, fill);
        return image;
      }
    }
    return core::fail(core::ErrorKind::kOther, "That display is not connected any more.");
  }
  core::Result<platform::DeskPoint> pointer_position() override {
    if (!pointer) return core::fail(core::ErrorKind::kOther, "The desktop did not report the pointer position.");
    return *pointer;
  }
  std::optional<uint64_t> key_presses() override { return keys; }
  core::Result<std::vector<platform::WindowFacts>> list_windows() override { return windows; }
  core::Result<std::optional<platform::WindowFacts>> foreground_window() override { return front; }
  core::Result<std::optional<platform::WindowFacts>> window_at(int32_t x, int32_t y) override {
    return under ? under(x, y) : front;
  }
  core::Status focus_window(const platform::WindowFacts& window) override {
    focused.push_back(window.handle);
    front = window;
    return {};
  }
  core::Status move_window(const platform::WindowFacts& window, int32_t x, int32_t y, int32_t w, int32_t h) override {
    moves.push_back({x, y, w, h});
    if (!windows_move) return {};
    for (auto& listed : windows) {
      if (listed.handle == window.handle) listed.rect = {x, y, w, h};
    }
    return {};
  }
  core::Status send_input(const platform::InputStep& step) override {
    if (send_error) return std::unexpected(*send_error);
    sent.push_back(step);
    if (const auto* move = std::get_if<platform::step::MoveTo>(&step.kind)) pointer = platform::DeskPoint{move->x, move->y};
    if (on_send) on_send(step);
    return {};
  }
  void release_inputs() override { ++releases; }
  bool tree_available() override { return tree; }
  core::Result<std::vector<platform::RawNode>> read_tree(const platform::WindowFacts&, uint64_t) override {
    return tree_nodes;
  }
  std::optional<platform::ElementFacts> element_at(int32_t, int32_t) override {
    ++element_calls;
    return element;
  }
  core::Result<platform::ElementFacts> focused_element() override {
    if (!focus) return core::fail(core::ErrorKind::kOther, "The accessibility service did not answer for this window.");
    return *focus;
  }
  void sleep(std::chrono::milliseconds duration) override { slept.push_back(static_cast<uint64_t>(duration.count())); }
};

// Shortcuts that record what is registered; chords listed in `held` fail.
class FakeShortcuts final : public platform::GlobalShortcuts {
 public:
  std::mutex mutex;
  std::vector<std::string> held;
  std::map<std::string, Handler> registered;
  core::Status register_chord(std::string_view chord, Handler handler) override {
    std::lock_guard lock(mutex);
    for (const auto& taken : held) {
      if (taken == chord) return core::fail(core::ErrorKind::kOther, "held");
    }
    registered[std::string(chord)] = std::move(handler);
    return {};
  }
  void unregister_chord(std::string_view chord) override {
    std::lock_guard lock(mutex);
    registered.erase(std::string(chord));
  }
  void press(const std::string& chord) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      handler = registered.at(chord);
    }
    handler(true);
    handler(false);
  }
};

inline platform::WindowFacts app_window(uint64_t handle, std::string key, platform::DeskRect rect) {
  platform::WindowFacts window;
  window.handle = handle;
  window.key = key;
  window.name = key;
  window.exe = "/usr/bin/" + key;
  window.title = key + " window";
  window.rect = rect;
  window.pid = 1000 + static_cast<uint32_t>(handle);
  window.elevated = false;
  return window;
}

}  // namespace velto::test
