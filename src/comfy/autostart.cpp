/*
 * Brings up the two local backends at program start, Ollama first and ComfyUI after it, and
 * reports each outcome as a console line instead of an error. The ComfyUI part is a chain of early
 * returns: host, port, folder, interpreter, then acceleration flags and extra arguments, and last
 * the launch. What it learns on the way (folder, CPU choice, child, start instant) goes into the
 * shared state. The shutdown flag is read again between the slow stages, because a probe or a
 * child start can outlast the session.
 */
#include "comfy/autostart.h"

#include <cstdio>
#include <mutex>

#include "comfy/accel_plan.h"
#include "comfy/comfy_locate.h"
#include "comfy/comfy_process.h"
#include "comfy/comfy_python.h"
#include "engine/comfy_user_paths.h"
#include "backends/ollama_start.h"
#include "comfy/members.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "engine/custom_model_paths.h"
#include "process/job_group.h"
#include "net/local_host.h"
#include "python/venv_python.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

using core::say;

void autostart_ollama(comfy::ComfyMembers state) {
  if (ollama_port_open()) {
    say("[Ollama] Already running");
    return;
  }
  say("[Ollama] Starting...");
  auto child = spawn_ollama_serve(state, false);
  if (!child) {
    say("[Ollama] Failed to start: " + core::error_text(child.error()));
    return;
  }
  // The id is read while the handle is still here, since the next statement moves the child into
  // the shared slot.
  process::assign_to_job_object(child->id());
  *state.ollama_child->lock() = std::move(*child);
  say("[Ollama] Started");
}

void autostart_comfyui(comfy::ComfyMembers state) {
  std::string host = state.comfyui_host.snapshot();
  if (!net::is_local_host(host)) {
    say("[ComfyUI] Remote host configured (" + host + "), skipping local auto-start");
    return;
  }
  // A folder is looked up before the port test, so a ComfyUI that is already running also leaves
  // its path in the state. A path that is already set is not replaced at this point.
  if (!state.comfyui_path->snapshot()) {
    if (auto found = find_comfyui_path()) {
      say("[ComfyUI] Found at: " + found->string());
      state.comfyui_path->set(found->string());
    }
  }
  // Held until the function returns. Taken after the port check, it would let two starts both see
  // a free port and both launch.
  std::lock_guard start_hold(comfyui_start_lock());
  uint16_t port = state.comfyui_port.snapshot();
  if (comfy_port_answers(port)) {
    if (auto orphan = find_comfy_orphan_pid(port)) {
      say("[ComfyUI] Already running on port " + std::to_string(port) + " \u2014 orphan of an earlier session (pid " +
          std::to_string(*orphan) + "); Stop can adopt it");
    } else {
      say("[ComfyUI] Already running on port " + std::to_string(port) + " (not started by this app)");
    }
    return;
  }
  if (state.shutting_down.load()) return;
  // Looked up again under the lock, and this result is the one used for the launch and written
  // back to the state.
  auto folder = find_comfyui_path();
  if (!folder) {
    say("[ComfyUI] Not found. Install ComfyUI or set path in settings.");
    return;
  }
  say("[ComfyUI] Auto-starting from: " + folder->string() + " on port " + std::to_string(port));
  state.comfyui_path->set(folder->string());

  std::string interpreter;
  auto venv = python::find_venv_python(*folder);
  // Order of preference: the bundled portable Python, then the folder's venv, then another
  // installation that holds torch. A venv whose interpreter is missing ends the start rather than
  // falling through to that last choice.
  if (auto portable = portable_python_for(*folder)) {
    interpreter = portable->string();
    say("[ComfyUI] Auto-start using bundled portable Python: " + interpreter);
  } else if (venv.kind == python::VenvPython::Kind::kFound) {
    interpreter = venv.interpreter.string();
    say("[ComfyUI] Auto-start using ComfyUI venv Python: " + interpreter);
  } else if (venv.kind == python::VenvPython::Kind::kMissingInterpreter) {
    say("[ComfyUI] Auto-start skipped: " + comfy_missing_python_text(venv.env_dir, venv.interpreter));
    return;
  } else if (auto picked = pick_comfyui_python(*folder, state.python_path->snapshot())) {
    interpreter = *picked;
    say("[ComfyUI] Auto-start without a venv, using the Python that holds torch: " + interpreter);
  } else {
    say("[ComfyUI] Auto-start skipped: ComfyUI at " + folder->string() +
        " has no environment of its own, and none of the Python installations Velto AI found on this machine has "
        "PyTorch. Press \"Repair environment\" in Settings, AI Backends: Velto AI builds ComfyUI its own environment "
        "(with Velto AI's own Python 3.12 if no Python here fits) and leaves models and custom nodes untouched.");
    return;
  }

  ComfyGpuMode mode = parse_comfy_gpu_mode(state.comfy_gpu_mode.snapshot());
  AccelDecision decision = decide_comfy_cpu(state, interpreter, mode);
  // Recorded before the launch, so the status can report the choice even when the spawn fails
  // afterwards.
  state.comfy_started_cpu.set(decision.use_cpu);
  auto extra = engine::sync_extra_model_paths();
  std::vector<std::string> args = comfy_fixed_args(port);
  // The two flags exclude each other: the flash attention probe runs just when the card is used,
  // which spares a CPU start that child run.
  if (decision.use_cpu) {
    args.push_back("--cpu");
    if (auto reason = comfy_cpu_reason(mode, decision.nvidia_smi_failed, decision.probe)) {
      say("[ComfyUI] Auto-start: " + *reason);
    }
  } else if (probe_flash_attn(state, interpreter)) {
    args.push_back("--use-flash-attention");
    say("[ComfyUI] Auto-start: flash-attn detected \u2014 enabling Flash Attention");
  }
  if (extra) {
    args.push_back("--extra-model-paths-config");
    args.push_back(extra->string());
    say("[ComfyUI] Auto-start: extra model paths: " + extra->string());
  }
  if (auto user = comfy_user_path_args(read_comfy_user_paths(std::filesystem::path(*folder).string())); !user.empty()) {
    std::string joined;
    // The joined text serves the console line alone. The child gets the words as separate
    // arguments, so a path with spaces stays one argument.
    for (const auto& word : user) joined += (joined.empty() ? "" : " ") + word;
    say("[ComfyUI] Auto-start: from the start script: " + joined);
    args.insert(args.end(), user.begin(), user.end());
  }
  // Second look at the flag, directly before the spawn: the probes above may have taken minutes,
  // and a child launched during shutdown might outlive the cleanup.
  if (state.shutting_down.load()) return;
  auto launched = launch_comfy_child(state, interpreter, *folder, args, port, std::nullopt, false);
  if (!launched) {
    say("[ComfyUI] Failed to start: " + spawn_failure_words(launched.error()));
    return;
  }
  *state.comfyui_child.lock() = std::move(launched->child);
  state.comfyui_started_at.set(std::chrono::system_clock::now());
  say("[ComfyUI] Started");
}

}  // namespace

void autostart_backends(comfy::ComfyMembers state) {
  autostart_ollama(state);
  // Starting Ollama may take a while, so a shutdown requested meanwhile skips the ComfyUI part
  // entirely.
  if (!state.shutting_down.load()) autostart_comfyui(state);
}

}  // namespace velto::comfy
