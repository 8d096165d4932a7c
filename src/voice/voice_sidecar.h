// Starting the voice-loop sidecar and reading what it reports.
//
// start_voice_sidecar spawns "<venv python> -m kh_voice_loop --port 0
// --models-dir <install folder>/models" in the resource folder with a fresh
// 64-hex-digit token in KH_VOICE_TOKEN, or joins the sidecar that is already
// starting or ready, and waits until it is ready. Per spawn, one thread reads
// its events from standard output and then polls for its end (killing it when
// it lingers after closing its output), and one keeps its error output in
// "sidecar.log" (at most 4 MiB) and in the record's tail of 40 lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "process/child_command.h"
#include "voice/voice_records.h"
#include "voice/voice_setup_status.h"

namespace velto::voice {

struct SidecarLaunch {
  std::filesystem::path install_dir;
  std::filesystem::path resource_dir;
  // A Python child with the scrubbed environment and the UTF-8 settings.
  std::function<process::ChildCommand(std::string_view interpreter)> python_command;
  std::chrono::milliseconds ready_wait{std::chrono::seconds(180)};
  // How long a sidecar may live on after closing its standard output.
  std::chrono::milliseconds linger_limit{std::chrono::seconds(15)};
};

// {"port", "token", "baseUrl", "voice"}.
// The readers share the record, so it outlives them.
core::Result<nlohmann::ordered_json> start_voice_sidecar(const std::shared_ptr<VoiceSidecarState>& sidecar,
                                                         const VoiceSetupHandles& setup, const SidecarLaunch& launch);

struct SidecarSnapshot {
  SidecarPhase phase = SidecarPhase::kStopped;
  bool running = false;
  std::optional<uint32_t> pid;
  std::optional<uint16_t> port;
  std::optional<SidecarReason> reason;
  std::vector<std::string> log_tail;
};
SidecarSnapshot sidecar_snapshot(VoiceSidecarState& sidecar);

}  // namespace velto::voice
