// FakeSurfaceWindows: the host's "main" and "computer-glow" windows in
// memory, for the status surface.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "computer/status_surface.h"
#include "computer/surface_windows.h"

namespace velto::test {

class FakeSurfaceWindows final : public computer::SurfaceWindows {
 public:
  struct Window {
    platform::DeskRect rect;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = false;
    bool click_through = false;
    std::map<computer::WindowFlag, bool> flags;
    std::vector<platform::DeskPoint> moves;  // every position set, in order
  };

  std::mutex mutex;
  std::map<std::string, Window, std::less<>> windows;
  std::vector<computer::SurfaceMonitor> screens{{0, 0, 1920, 1080, 1.0}};
  bool in_front = false;
  int handed_away = 0;

  Window& at(std::string_view label) {
    std::lock_guard lock(mutex);
    return windows.find(label)->second;
  }

  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  std::optional<bool> fullscreen(std::string_view label) override { return find(label, &Window::fullscreen); }
  void set_fullscreen(std::string_view label, bool on) override { change(label, [&](Window& w) { w.fullscreen = on; }); }
  std::optional<bool> maximized(std::string_view label) override { return find(label, &Window::maximized); }
  void set_maximized(std::string_view label, bool on) override {
    change(label, [&](Window& w) {
      w.maximized = on;
      if (on) w.rect = {0, 0, screens[0].width, screens[0].height};
    });
  }
  std::optional<platform::DeskPoint> position(std::string_view label) override {
    auto rect = find(label, &Window::rect);
    if (!rect) return std::nullopt;
    return platform::DeskPoint{rect->x, rect->y};
  }
  std::optional<platform::DeskPoint> size(std::string_view label) override {
    auto rect = find(label, &Window::rect);
    if (!rect) return std::nullopt;
    return platform::DeskPoint{rect->width, rect->height};
  }
  void set_position(std::string_view label, int32_t x, int32_t y) override {
    change(label, [&](Window& w) {
      w.rect.x = x;
      w.rect.y = y;
      w.moves.push_back({x, y});
    });
  }
  void set_size(std::string_view label, int32_t width, int32_t height) override {
    change(label, [&](Window& w) {
      w.rect.width = width;
      w.rect.height = height;
    });
  }
  std::optional<bool> flag(std::string_view label, computer::WindowFlag which) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    auto f = it->second.flags.find(which);
    return f == it->second.flags.end() ? std::optional<bool>(true) : f->second;
  }
  void set_flag(std::string_view label, computer::WindowFlag which, bool on) override {
    change(label, [&](Window& w) { w.flags[which] = on; });
  }
  void focus(std::string_view) override {}
  void show(std::string_view label) override { change(label, [](Window& w) { w.visible = true; }); }
  void destroy(std::string_view label) override {
    std::lock_guard lock(mutex);
    windows.erase(std::string(label));
  }
  core::Status create_glow_window() override {
    std::lock_guard lock(mutex);
    windows.emplace(std::string(computer::kGlowWindow), Window{});
    return {};
  }
  core::Status set_click_through(std::string_view label) override {
    change(label, [](Window& w) { w.click_through = true; });
    return {};
  }
  std::vector<computer::SurfaceMonitor> monitors() override { return screens; }
  bool main_in_front() override { return in_front; }
  void hand_foreground_away() override {
    ++handed_away;
    in_front = false;
  }
  void sleep(std::chrono::milliseconds) override {}

 private:
  template <typename T>
  std::optional<T> find(std::string_view label, T Window::*member) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.*member;
  }
  template <typename Change>
  void change(std::string_view label, Change&& apply) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it != windows.end()) apply(it->second);
  }
};

}  // namespace velto::test
