#include "desktop/app_backend_hooks.h"

#include "core/app_state.h"
#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/stop_all.h"

namespace velto::desktop {

AppBackendHooks::~AppBackendHooks() = default;

void AppBackendHooks::stop_all_backends() { core::stop_all_backends(state_); }

core::Result<nlohmann::json> AppBackendHooks::release_local_backends() {
  return core::fail(core::ErrorKind::kUnavailable, "releasing local backends is not available in this version yet");
}

void AppBackendHooks::start_watch_sidecars() { watch_ = desktop::start_watch_sidecars(state_, emit_); }

void AppBackendHooks::start_autostart_backends() {}

std::optional<std::string> AppBackendHooks::read_store_backup() {
  auto folder = core::appdata_product_dir();
  if (!folder) return std::nullopt;
  auto text = core::read_whole_file(*folder / "store_backup.json");
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace velto::desktop
