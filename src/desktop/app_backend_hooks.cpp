#include "desktop/app_backend_hooks.h"

#include "comfy/autostart.h"
#include "comfy/release_backends.h"
#include "app/app_state.h"
#include "core/atomic_file.h"
#include "core/paths.h"
#include "app/stop_all.h"

namespace velto::desktop {

AppBackendHooks::~AppBackendHooks() {
  if (autostart_.joinable()) autostart_.join();
}

void AppBackendHooks::stop_all_backends() { app::stop_all_backends(state_); }

core::Result<nlohmann::json> AppBackendHooks::release_local_backends() {
  return comfy::release_local_backends(state_, true);
}

void AppBackendHooks::start_watch_sidecars() { watch_ = desktop::start_watch_sidecars(state_, emit_); }

void AppBackendHooks::start_autostart_backends() {
  // The thread ends once its work is done; the children it starts live on in
  // the job group.
  if (autostart_.joinable()) return;
  autostart_ = std::thread([&state = state_] { comfy::autostart_backends(state); });
}

std::optional<std::string> AppBackendHooks::read_store_backup() {
  auto folder = core::appdata_product_dir();
  if (!folder) return std::nullopt;
  auto text = core::read_whole_file(*folder / "store_backup.json");
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace velto::desktop
