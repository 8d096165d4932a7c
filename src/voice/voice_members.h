// VoiceMembers: what the voice commands use of the application: the server
// slot and the two install records (shared handles into the one application
// record), the services of the floors above this one (connected by the
// application when it registers the commands) and the time limits, which
// tests shorten.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "process/child_command.h"
#include "process/install_state.h"
#include "voice/hub_model_files.h"
#include "voice/voice_records.h"
#include "voice/voice_setup_status.h"

namespace velto::voice {

struct VoiceTools {
  // A Python child: no window, the scrubbed environment, UTF-8 settings.
  std::function<process::ChildCommand(std::string_view interpreter)> python_command;
  // The interpreter the voice tools use; may be empty.
  std::function<std::string()> python_for_tools;
  // pip with the given arguments into `interpreter`, its lines into `status`.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args, std::string_view interpreter,
                                                 core::SharedGuarded<core::InstallStatus> status)>
      pip_install;
  std::function<std::vector<std::string>(std::string_view interpreter)> pep668_pip_flags;
  // The application's resource folder, when it has one.
  std::function<std::optional<std::filesystem::path>()> resource_dir;
};

// What the voice-loop setup uses of the floors above this one.
struct VoiceLoopTools {
  // Free bytes on the disk that holds the path (which need not exist).
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space;
  // The size a pip "Downloading ..." line names.
  PipLineSize pip_line_size;
  // The interpreter's "major.minor.micro", or nothing when it does not answer.
  std::function<std::optional<std::string>(const std::filesystem::path& interpreter)> python_version;
  // "<folder>/venv" holds a working interpreter.
  std::function<bool(const std::filesystem::path& folder)> venv_works;
  // A Python child without PYTHONHOME and PYTHONPATH.
  std::function<process::ChildCommand(std::string_view interpreter)> clean_python;
  // Moves staging/"python" onto root/"python" unless `earlier` failed.
  std::function<core::Status(core::Status earlier, const std::filesystem::path& staging,
                             const std::filesystem::path& root)>
      move_python_dir;
  // pip with the given arguments, its lines into `status`, stopped when `cancel` rises.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args, std::string_view interpreter,
                                                 core::SharedGuarded<core::InstallStatus> status,
                                                 core::SharedFlag cancel)>
      pip_install;
  // What the hub's file listing says of a file on the hub (blocking).
  HubListing hub_listing;
};

struct VoiceTimings {
  int probe_checks = 100;
  std::chrono::milliseconds probe_interval{100};
  std::chrono::milliseconds ready_wait{std::chrono::minutes(5)};
  std::chrono::milliseconds request_wait{std::chrono::seconds(60)};
  std::chrono::milliseconds external_speech_limit{std::chrono::seconds(120)};
  std::chrono::milliseconds sidecar_ready_wait{std::chrono::seconds(180)};
  std::chrono::milliseconds sidecar_linger_limit{std::chrono::seconds(15)};
  std::chrono::milliseconds sidecar_stop_grace{std::chrono::seconds(10)};
};

struct VoiceMembers {
  std::shared_ptr<WhisperSlot> whisper_server;
  core::SharedGuarded<core::InstallStatus> tts_install;
  core::SharedGuarded<core::InstallStatus> whisper_install;
  VoiceTools tools;
  VoiceTimings timings;
  VoiceSetupHandles voice_setup;
  std::shared_ptr<VoiceSidecarState> voice_sidecar;
  VoiceLoopTools loop_tools;
};

}  // namespace velto::voice
