#include "desktop/sidecar_watch.h"

#include "app/app_state.h"
#include "engine/server_stop.h"

namespace velto::desktop {
namespace {

// Clears the slot through clear_gone_sidecar (which logs the warning) and
// emits the event only after the lock is released. A child a stop or a status
// call removed first is not in the slot any more, so it sends nothing.
int check_record(core::Guarded<std::optional<engine::EngineChild>>& record, const char* name,
                 const EmitFn& emit) {
  std::optional<uint16_t> gone_port;
  {
    auto server = record.lock();
    uint16_t port = server->has_value() ? (*server)->port : 0;
    if (engine::clear_gone_sidecar(*server)) gone_port = port;
  }
  if (!gone_port) return 0;
  emit("kh-sidecar-gone", {{"sidecar", name}, {"port", *gone_port}});
  return 1;
}

}  // namespace

int check_sidecars_once(app::AppState& state, const EmitFn& emit) {
  return check_record(state.engine_server, "engine", emit) + check_record(state.embed_server, "embed", emit);
}

SidecarWatch::SidecarWatch(app::AppState& state, EmitFn emit, std::chrono::milliseconds interval) {
  thread_ = std::thread([this, &state, emit = std::move(emit), interval] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
      lock.unlock();
      check_sidecars_once(state, emit);
      lock.lock();
    }
  });
}

SidecarWatch::~SidecarWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::unique_ptr<SidecarWatch> start_watch_sidecars(app::AppState& state, EmitFn emit,
                                                   std::chrono::milliseconds interval) {
  return std::make_unique<SidecarWatch>(state, std::move(emit), interval);
}

}  // namespace velto::desktop
