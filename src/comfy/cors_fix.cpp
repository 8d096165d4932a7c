#include "comfy/cors_fix.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "comfy/comfy_locate.h"
#include "comfy/members.h"
#include "core/logging.h"
#include "net/interface_origin.h"
#include "net/local_host.h"
#include "process/tree_kill.h"
#include "comfy/port_listeners.h"

namespace velto::comfy {

namespace {

constexpr const char* kTarget = "velto_ai::commands::process";
constexpr int kSilenceProbes = 20;
constexpr auto kSilencePause = std::chrono::milliseconds(400);

}  // namespace

ComfyReply fix_comfyui_cors(comfy::ComfyMembers state) {
  std::string origin = desktop::interface_origin();
  if (!net::is_local_host(state.comfyui_host.snapshot())) {
    return core::fail(core::ErrorKind::kUnavailable, 
        "ComfyUI runs on a remote host, so Velto AI can't restart it from here. Add --enable-cors-header " + origin +
        " to the launch command on that machine instead.");
  }
  bool known = state.comfyui_path->snapshot().has_value() || find_comfyui_path().has_value();
  if (!known) {
    return core::fail(core::ErrorKind::kNotFound, 
        "Velto AI doesn't know this ComfyUI's folder yet. Set it under Settings \u2192 AI Backends \u2192 ComfyUI "
        "\u2192 Path, then press the button again. Or add --enable-cors-header " + origin +
        " to your own launch script.");
  }
  uint16_t port = state.comfyui_port.snapshot();
  {
    auto held = state.comfyui_child.lock();
    if (*held) {
      uint32_t pid = (*held)->id();
      process::kill_pid_tree(pid);
      (void)(*held)->wait_for(std::chrono::seconds(10));
      core::log::info(kTarget, "cors fix: stopped KH-managed comfyui", {{"pid", pid}});
      held->reset();
    }
  }
  auto self = static_cast<uint32_t>(::getpid());
  for (uint32_t pid : port_listener_pids(port)) {
    if (pid == 0 || pid == self) continue;
    std::printf("[ComfyUI] CORS fix: killing port %u owner pid %u\n", static_cast<unsigned>(port), pid);
    std::fflush(stdout);
    process::taskkill_pid(pid, true);
  }
  for (int probe = 0; probe < kSilenceProbes; ++probe) {
    if (!comfy_port_answers(port)) break;
    std::this_thread::sleep_for(kSilencePause);
  }
  return start_comfyui_process(state);
}

}  // namespace velto::comfy
