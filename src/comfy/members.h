// ComfyMembers: the parts of the application state that the ComfyUI commands
// and supervision use, as references into the one application record. The
// application fills it when it registers the ComfyUI commands; the record
// outlives every command, so copies may travel into tasks and threads. It
// can be made from any record whose members carry these names.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "backends/members.h"
#include "core/guarded.h"
#include "process/child_handle.h"
#include "process/install_state.h"
#include "process/installer_registry.h"
#include "voice/voice_records.h"

namespace velto::comfy {

// The backends' members come along: ComfyUI's start frees the engine's and
// Ollama's memory, and the address settings live beside Ollama's.
struct ComfyMembers : backends::BackendsMembers {
  core::Guarded<std::optional<process::ChildHandle>>& comfyui_child;
  core::Guarded<std::optional<std::chrono::system_clock::time_point>>& comfyui_started_at;
  core::Guarded<std::unordered_map<std::string, bool>>& comfy_gpu_probe_cache;
  core::Guarded<std::unordered_map<std::string, bool>>& flash_attn_cache;
  core::Guarded<std::string>& comfy_gpu_mode;
  core::SharedGuarded<std::deque<std::string>>& comfy_output_ring;
  core::Guarded<std::optional<bool>>& comfy_started_cpu;
  core::SharedGuarded<std::string>& python_path;
  std::shared_ptr<voice::WhisperSlot>& whisper_server;
  std::atomic<bool>& shutting_down;
  // The install, update and repair jobs: their record, cancel flag and the
  // registry of their children.
  core::SharedGuarded<core::InstallStatus>& comfyui_install;
  core::SharedFlag& comfyui_install_cancel;
  process::InstallerRegistry& installers;

  // The application record keeps the registry among its subsystem runs; a
  // view copies it from another view.
  template <typename Record>
  static process::InstallerRegistry& installer_registry_of(Record& record) {
    if constexpr (requires { record.subsystem_runs; }) {
      return record.subsystem_runs.installers;
    } else {
      return record.installers;
    }
  }

  template <typename Record>
  ComfyMembers(Record& record)  // NOLINT(google-explicit-constructor): a narrowing view
      : backends::BackendsMembers(record),
        comfyui_child(record.comfyui_child),
        comfyui_started_at(record.comfyui_started_at),
        comfy_gpu_probe_cache(record.comfy_gpu_probe_cache),
        flash_attn_cache(record.flash_attn_cache),
        comfy_gpu_mode(record.comfy_gpu_mode),
        comfy_output_ring(record.comfy_output_ring),
        comfy_started_cpu(record.comfy_started_cpu),
        python_path(record.python_path),
        whisper_server(record.whisper_server),
        shutting_down(record.shutting_down),
        comfyui_install(record.comfyui_install),
        comfyui_install_cancel(record.comfyui_install_cancel),
        installers(installer_registry_of(record)) {}
};

}  // namespace velto::comfy
