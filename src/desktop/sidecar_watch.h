// The engine watchdog: for the life of the process it looks every interval
// (1.5 s) at the built-in engine's and the embeddings server's recorded
// children; a child that has exited is taken out of its record (so each exit
// is reported once) and reported as "kh-sidecar-gone" {"sidecar", "port"}.
#pragma once

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

namespace velto::app {
class AppState;
}

namespace velto::desktop {

using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// One look at both records; emits once per exited child. Answers how many.
int check_sidecars_once(app::AppState& state, const EmitFn& emit);

// The watchdog thread; destroying the handle stops and joins it (the state
// must outlive the handle).
class SidecarWatch {
 public:
  SidecarWatch(app::AppState& state, EmitFn emit, std::chrono::milliseconds interval);
  ~SidecarWatch();
  SidecarWatch(const SidecarWatch&) = delete;
  SidecarWatch& operator=(const SidecarWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

std::unique_ptr<SidecarWatch> start_watch_sidecars(
    app::AppState& state, EmitFn emit, std::chrono::milliseconds interval = std::chrono::milliseconds(1500));

}  // namespace velto::desktop
