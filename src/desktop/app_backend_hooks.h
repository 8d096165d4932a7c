// BackendHooks over the real AppState: stop-everything, the release of local
// backends, the engine watchdog, the auto-start thread and the store snapshot.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "desktop/sidecar_watch.h"
#include "desktop/window_control.h"

namespace velto::app {
class AppState;
}

namespace velto::desktop {

class AppBackendHooks : public BackendHooks {
 public:
  AppBackendHooks(app::AppState& state, EmitFn emit) : state_(state), emit_(std::move(emit)) {}
  ~AppBackendHooks() override;

  void stop_all_backends() override;
  core::Result<nlohmann::json> release_local_backends() override;
  void start_watch_sidecars() override;
  void start_autostart_backends() override;
  std::optional<std::string> read_store_backup() override;

 private:
  app::AppState& state_;
  EmitFn emit_;
  std::unique_ptr<SidecarWatch> watch_;
  // Joined on destruction: the thread reads the AppState, which outlives the
  // hooks, and gives up at its next step once shut-down has begun.
  std::thread autostart_;
};

}  // namespace velto::desktop
