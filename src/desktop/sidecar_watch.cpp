#include "desktop/sidecar_watch.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

#include "core/app_state.h"

namespace velto::desktop {
namespace {

bool child_exited(pid_t pid) {
  if (pid <= 0) return true;
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  if (result == pid) return true;
  if (result == 0) return false;
  // Not our child (or already reaped elsewhere): ask whether it still exists.
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

int check_record(core::Guarded<std::optional<engine::EngineServer>>& record, const char* name, const EmitFn& emit) {
  std::optional<uint16_t> gone_port;
  {
    auto server = record.lock();
    if (server->has_value() && child_exited((*server)->child.pid)) {
      gone_port = (*server)->port;
      server->reset();
    }
  }
  if (!gone_port) return 0;
  emit("kh-sidecar-gone", {{"sidecar", name}, {"port", *gone_port}});
  return 1;
}

}  // namespace

int check_sidecars_once(core::AppState& state, const EmitFn& emit) {
  return check_record(state.engine_server, "engine", emit) + check_record(state.embed_server, "embed", emit);
}

std::shared_ptr<std::atomic<bool>> start_watch_sidecars(core::AppState& state, EmitFn emit,
                                                        std::chrono::milliseconds interval) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread([&state, emit = std::move(emit), interval, stop] {
    while (!stop->load()) {
      std::this_thread::sleep_for(interval);
      if (stop->load()) break;
      check_sidecars_once(state, emit);
    }
  }).detach();
  return stop;
}

}  // namespace velto::desktop
