// AppState: the one process-wide record shared by command bodies, the setup
// hook and the shut-down path. Built once by main, never replaced.
//
// Every member has its own lock (or is atomic); there is no lock over the whole
// record. Members that worker threads keep using are shared handles
// (SharedGuarded / SharedFlag) that are cloned into the thread, so a thread
// never needs the record itself. Code that needs several members takes their
// locks one after another and releases each before taking the next.
//
// Destruction runs stop_all_backends first, then releases the members in
// declaration order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "backends/local_api/server_record.h"
#include "computer/computer_control.h"
#include "core/cancel_registry.h"
#include "core/guarded.h"
#include "process/install_state.h"
#include "engine/server_record.h"
#include "files/download_entry.h"
#include "image/mlx_image_slots.h"
#include "media/music_slots.h"
#include "media/video_child.h"
#include "platform/platform_facts.h"
#include "process/child_handle.h"
#include "process/installer_registry.h"
#include "remote/remote_services.h"
#include "training/mlx_train_slot.h"
#include "voice/voice_records.h"
#include "voice/voice_setup_status.h"

namespace velto::app {

using core::CancelMap;
using core::CancelRegistry;
using core::default_install_status;
using core::Guarded;
using core::InstallSlot;
using core::InstallStatus;
using core::make_shared_flag;
using core::make_shared_guarded;
using core::new_install_slot;
using core::new_shared_map;
using core::SharedCancelRegistry;
using core::SharedFlag;
using core::SharedGuarded;

// What start-up read before building the state.
struct AppStateInit {
  std::string python_path;
  uint16_t comfyui_port = 8188;
  std::string comfyui_host = "localhost";
  std::string ollama_base = "http://localhost:11434";
  // What this build runs; tests that build their own state may set the Mac
  // engines on to run those branches here.
  platform::PlatformFacts platform = platform::this_build_facts();
};

// Run state that the subsystems track themselves, outside the record's members:
// the MLX image server and runs, the music and MLX training runs, and the
// installer children. The record holds the one instance of a run so that it
// lives and dies with the record; each subsystem is handed its own part.
struct SubsystemRuns {
  image::MlxImageSlots mlx_image;
  media::MusicRunState music;
  training::MlxTrainJob mlx_train;
  process::InstallerRegistry installers;
};

class AppState {
 public:
  explicit AppState(const AppStateInit& init);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Members in release order.
  core::Guarded<std::optional<process::ChildHandle>> comfyui_child;
  core::SharedGuarded<std::optional<process::ChildHandle>> ollama_child =
      make_shared_guarded(std::optional<process::ChildHandle>{});
  core::Guarded<std::optional<engine::EngineServer>> engine_server;
  core::Guarded<std::optional<engine::EngineServer>> embed_server;
  core::SharedGuarded<std::optional<std::string>> comfyui_path =
      make_shared_guarded(std::optional<std::string>{});
  core::Guarded<std::string> comfyui_host;
  core::Guarded<std::string> ollama_base;
  core::Guarded<std::set<std::string>> registered_hosts;
  std::shared_ptr<voice::WhisperSlot> whisper_server = std::make_shared<voice::WhisperSlot>();
  std::shared_ptr<voice::VoiceSidecarState> voice_sidecar = std::make_shared<voice::VoiceSidecarState>();
  voice::VoiceSetupHandles voice_setup;
  // Computer use: the once-cell of its state, the chord flags, the status
  // surface state and the host's window seam.
  std::shared_ptr<computer::ComputerUse> computer_use = std::make_shared<computer::ComputerUse>();
  core::SharedGuarded<std::unordered_map<std::string, files::DownloadEntry>> downloads =
      make_shared_guarded(std::unordered_map<std::string, files::DownloadEntry>{});
  core::SharedGuarded<std::unordered_map<std::string, files::DownloadControl>> download_controls =
      make_shared_guarded(std::unordered_map<std::string, files::DownloadControl>{});
  // The stored Hugging Face token (filled by set_hf_token); downloads send it
  // to Hugging Face hosts only.
  core::SharedGuarded<std::optional<std::string>> hf_token =
      make_shared_guarded(std::optional<std::string>{});
  core::SharedGuarded<CancelMap> pull_cancels = new_shared_map();
  core::SharedCancelRegistry stream_cancels = core::CancelRegistry::create();
  core::SharedCancelRegistry call_cancels = core::CancelRegistry::create();
  core::SharedCancelRegistry cloud_file_cancels = core::CancelRegistry::create();
  core::SharedGuarded<core::InstallStatus> comfyui_install = make_shared_guarded(default_install_status());
  core::SharedFlag comfyui_install_cancel = make_shared_flag();
  core::SharedGuarded<core::InstallStatus> ollama_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> lmstudio_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> python_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> whisper_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> tts_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> trainer_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<core::InstallStatus> training_status = make_shared_guarded(default_install_status());
  core::SharedFlag training_cancel = make_shared_flag();
  core::SharedGuarded<std::optional<uint32_t>> trainer_pid =
      make_shared_guarded(std::optional<uint32_t>{});
  core::SharedFlag trainer_flag = make_shared_flag();
  core::SharedGuarded<core::InstallStatus> searxng_install = make_shared_guarded(default_install_status());
  core::SharedGuarded<std::string> python_path;
  remote::RemoteServices remote_services;
  core::Guarded<std::optional<backends::local_api::LocalApiServer>> local_api;
  core::SharedGuarded<std::unordered_map<std::string, std::string>> workspace_overrides =
      make_shared_guarded(std::unordered_map<std::string, std::string>{});
  core::Guarded<engine::GpuSelection> gpu_selection;
  core::Guarded<remote::RemoteTable> remote_table;
  core::Guarded<std::unordered_map<std::string, bool>> comfy_gpu_probe_cache;
  core::Guarded<std::string> comfy_gpu_mode{std::string("auto")};
  core::SharedGuarded<std::deque<std::string>> comfy_output_ring =
      make_shared_guarded(std::deque<std::string>{});
  core::InstallSlot image_engine_install = new_install_slot();
  core::InstallSlot image_model_install = new_install_slot();
  core::InstallSlot video_engine_install = new_install_slot();
  core::InstallSlot video_model_install = new_install_slot();
  core::InstallSlot music_install = new_install_slot();
  core::InstallSlot video_generation = new_install_slot();
  media::VideoChildSlot mlx_video_child = make_shared_guarded(std::optional<media::RunningVideo>{});

  // Plain members without release work.
  core::Guarded<std::optional<std::chrono::system_clock::time_point>> comfyui_started_at;
  core::Guarded<uint16_t> comfyui_port;
  std::atomic<bool> engine_stop_requested{false};
  std::atomic<bool> searxng_up{false};
  core::Guarded<std::optional<bool>> comfy_started_cpu;
  // ComfyUI's flash-attention probe answers per interpreter; never emptied,
  // also not when the GPU mode is set.
  core::Guarded<std::unordered_map<std::string, bool>> flash_attn_cache;
  // Raised once shut-down has begun.
  std::atomic<bool> shutting_down{false};

  SubsystemRuns subsystem_runs;

  // Fixed for the life of the state.
  const platform::PlatformFacts platform_facts;

  // The stored interpreter path, or nothing when it is empty.
  std::optional<std::string> clone_locked_string();

  // Copies that share every handle with the member.
  core::InstallSlot image_engine_install_slot() const { return image_engine_install; }
  core::InstallSlot image_model_install_slot() const { return image_model_install; }
  core::InstallSlot video_engine_install_slot() const { return video_engine_install; }
  core::InstallSlot video_model_install_slot() const { return video_model_install; }
  core::InstallSlot music_install_slot() const { return music_install; }
  core::InstallSlot video_generation_slot() const { return video_generation; }
};

}  // namespace velto::app
