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
#include "core/install_state.h"
#include "engine/server_record.h"
#include "files/download_entry.h"
#include "process/child_handle.h"
#include "remote/remote_services.h"
#include "voice/voice_records.h"

namespace velto::core {

using CancelMap = std::unordered_map<std::string, CancelToken>;

inline SharedGuarded<CancelMap> new_shared_map() { return make_shared_guarded(CancelMap{}); }

// What start-up read before building the state.
struct AppStateInit {
  std::string python_path;
  uint16_t comfyui_port = 8188;
  std::string comfyui_host = "localhost";
  std::string ollama_base = "http://localhost:11434";
};

class AppState {
 public:
  explicit AppState(const AppStateInit& init);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Members in release order.
  Guarded<std::optional<process::ChildHandle>> comfyui_child;
  SharedGuarded<std::optional<process::ChildHandle>> ollama_child =
      make_shared_guarded(std::optional<process::ChildHandle>{});
  Guarded<std::optional<engine::EngineServer>> engine_server;
  Guarded<std::optional<engine::EngineServer>> embed_server;
  SharedGuarded<std::optional<std::string>> comfyui_path =
      make_shared_guarded(std::optional<std::string>{});
  Guarded<std::string> comfyui_host;
  Guarded<std::string> ollama_base;
  Guarded<std::set<std::string>> registered_hosts;
  SharedGuarded<std::optional<voice::WhisperServer>> whisper_server =
      make_shared_guarded(std::optional<voice::WhisperServer>{});
  std::shared_ptr<voice::VoiceSidecar> voice_sidecar = std::make_shared<voice::VoiceSidecar>();
  std::shared_ptr<computer::ComputerControl> computer_use =
      std::make_shared<computer::ComputerControl>();
  SharedGuarded<std::unordered_map<std::string, files::DownloadEntry>> downloads =
      make_shared_guarded(std::unordered_map<std::string, files::DownloadEntry>{});
  SharedGuarded<std::unordered_map<std::string, files::DownloadControl>> download_controls =
      make_shared_guarded(std::unordered_map<std::string, files::DownloadControl>{});
  SharedGuarded<CancelMap> pull_cancels = new_shared_map();
  SharedCancelRegistry stream_cancels = CancelRegistry::create();
  SharedCancelRegistry call_cancels = CancelRegistry::create();
  SharedCancelRegistry cloud_file_cancels = CancelRegistry::create();
  SharedGuarded<InstallStatus> comfyui_install = make_shared_guarded(default_install_status());
  SharedFlag comfyui_install_cancel = make_shared_flag();
  SharedGuarded<InstallStatus> ollama_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> lmstudio_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> python_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> whisper_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> tts_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> trainer_install = make_shared_guarded(default_install_status());
  SharedGuarded<InstallStatus> training_status = make_shared_guarded(default_install_status());
  SharedFlag training_cancel = make_shared_flag();
  SharedGuarded<std::optional<uint32_t>> trainer_pid =
      make_shared_guarded(std::optional<uint32_t>{});
  SharedFlag trainer_flag = make_shared_flag();
  Guarded<InstallStatus> searxng_install{default_install_status()};
  SharedGuarded<std::string> python_path;
  remote::RemoteServices remote_services;
  Guarded<std::optional<backends::local_api::LocalApiServer>> local_api;
  SharedGuarded<std::unordered_map<std::string, std::string>> workspace_overrides =
      make_shared_guarded(std::unordered_map<std::string, std::string>{});
  Guarded<engine::GpuSelection> gpu_selection;
  Guarded<remote::RemoteTable> remote_table;
  Guarded<std::unordered_map<std::string, bool>> comfy_gpu_probe_cache;
  Guarded<std::string> comfy_gpu_mode{std::string("auto")};
  SharedGuarded<std::deque<std::string>> comfy_output_ring =
      make_shared_guarded(std::deque<std::string>{});
  InstallSlot image_engine_install = new_install_slot();
  InstallSlot image_model_install = new_install_slot();
  InstallSlot video_engine_install = new_install_slot();
  InstallSlot video_model_install = new_install_slot();
  InstallSlot music_install = new_install_slot();
  InstallSlot video_generation = new_install_slot();
  SharedGuarded<std::optional<process::ChildHandle>> mlx_video_child =
      make_shared_guarded(std::optional<process::ChildHandle>{});

  // Plain members without release work.
  Guarded<std::optional<std::chrono::system_clock::time_point>> comfyui_started_at;
  Guarded<uint16_t> comfyui_port;
  std::atomic<bool> engine_stop_requested{false};
  std::atomic<bool> searxng_up{false};
  Guarded<std::optional<bool>> comfy_started_cpu;
  // Raised once shut-down has begun.
  std::atomic<bool> shutting_down{false};

  // The stored interpreter path, or nothing when it is empty.
  std::optional<std::string> clone_locked_string();

  // Copies that share every handle with the member.
  InstallSlot image_engine_install_slot() const { return image_engine_install; }
  InstallSlot image_model_install_slot() const { return image_model_install; }
  InstallSlot video_engine_install_slot() const { return video_engine_install; }
  InstallSlot video_model_install_slot() const { return video_model_install; }
  InstallSlot music_install_slot() const { return music_install; }
  InstallSlot video_generation_slot() const { return video_generation; }
};

}  // namespace velto::core
