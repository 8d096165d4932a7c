// A WindowControl and BackendHooks for tests: windows are flags, timers run
// when the test advances a manual clock, and everything is recorded.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/window_control.h"

namespace velto::test {

class FakeWindowHost : public desktop::WindowControl, public desktop::BackendHooks {
 public:
  struct Window {
    bool visible = false;
    bool focused = false;
  };
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> task;
  };

  std::map<std::string, Window, std::less<>> windows{{"main", {}}};
  std::vector<std::string> events;
  std::vector<std::string> calls;
  std::optional<int> exit_code;
  std::optional<std::string> snapshot;
  int stops = 0;
  int releases = 0;
  bool fail_onboarding = false;
  std::chrono::milliseconds now{0};
  std::vector<Timer> timers;

  // Runs every timer due up to now + `step`, in order of their due time.
  void advance(std::chrono::milliseconds step) {
    auto until = now + step;
    for (;;) {
      auto next = std::min_element(timers.begin(), timers.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers.end() || next->due > until) break;
      Timer timer = std::move(*next);
      timers.erase(next);
      now = timer.due;
      timer.task();
    }
    now = until;
  }

  bool visible(const std::string& label) {
    auto it = windows.find(label);
    return it != windows.end() && it->second.visible;
  }

  bool exists(std::string_view label) override { return windows.contains(label); }
  std::optional<bool> is_visible(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.visible;
  }
  void show(std::string_view label) override {
    calls.push_back("show " + std::string(label));
    if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
  }
  void hide(std::string_view label) override {
    calls.push_back("hide " + std::string(label));
    if (auto it = windows.find(label); it != windows.end()) it->second.visible = false;
  }
  void unminimize(std::string_view label) override { calls.push_back("unminimize " + std::string(label)); }
  void focus(std::string_view label) override {
    calls.push_back("focus " + std::string(label));
    if (auto it = windows.find(label); it != windows.end()) it->second.focused = true;
  }
  void destroy(std::string_view label) override {
    calls.push_back("destroy " + std::string(label));
    if (auto it = windows.find(label); it != windows.end()) windows.erase(it);
  }
  core::Status create_onboarding_window() override {
    if (fail_onboarding) return core::fail(core::ErrorKind::kOther, "no windows today");
    calls.push_back("create onboarding");
    windows.emplace("onboarding", Window{});
    return {};
  }
  core::Status install_tray() override { return {}; }
  void emit(std::string_view event, const nlohmann::json&) override { events.emplace_back(event); }
  void exit(int code) override { exit_code = code; }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    timers.push_back({now + delay, std::move(task)});
  }

  void stop_all_backends() override { ++stops; }
  core::Result<nlohmann::json> release_local_backends() override {
    ++releases;
    return nlohmann::json{{"ollama", "unloaded"}};
  }
  void start_watch_sidecars() override { calls.push_back("watch sidecars"); }
  void start_autostart_backends() override { calls.push_back("autostart"); }
  std::optional<std::string> read_store_backup() override { return snapshot; }
};

}  // namespace velto::test
