// The shared status of the voice-loop setup and the operations that write
// and read it.
//
// VoiceSetupHandles are the three records the setup shares with the
// commands, each behind its own lock or atomic: the status, the cancel flag
// and pip's install progress. Lock order: status, then progress; nothing
// takes them the other way round. The status lock is held for single
// updates only, never across a download, a child or a file operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/guarded.h"
#include "core/result.h"
#include "process/install_state.h"

namespace velto::voice {

enum class SetupState { kIdle, kRunning, kComplete, kCancelled, kError };
enum class SetupPhase { kIdle, kChecking, kPython, kEnvironment, kPackages, kModels, kDone };

inline constexpr size_t kSetupLogLimit = 200;
inline constexpr uint64_t kPackagesDownloadEstimate = 335'000'000;

struct VoiceSetupStatus {
  SetupState status = SetupState::kIdle;
  SetupPhase phase = SetupPhase::kIdle;
  std::string message;
  std::optional<std::string> current_file;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uint64_t bytes_per_second = 0;
  std::optional<std::pair<std::chrono::steady_clock::time_point, uint64_t>> last_sample;
  std::deque<std::string> logs;  // oldest first, at most kSetupLogLimit
  std::vector<std::string> detail;
  std::optional<std::string> error;
  // A voice pick that downloads and saves install.json marks itself here for
  // its whole run, so no setup or uninstall overlaps it.
  bool set_voice_busy = false;
};

struct VoiceSetupHandles {
  std::shared_ptr<core::Guarded<VoiceSetupStatus>> status = std::make_shared<core::Guarded<VoiceSetupStatus>>();
  core::SharedFlag cancel = core::make_shared_flag();
  core::SharedGuarded<core::InstallStatus> pip = std::make_shared<core::Guarded<core::InstallStatus>>();
};

const char* setup_state_word(SetupState state);
const char* setup_phase_word(SetupPhase phase);

bool voice_setup_is_running(const VoiceSetupHandles& handles);

// The size of a pip "Downloading ..." line, when it names one.
using PipLineSize = std::function<std::optional<uint64_t>(std::string_view line)>;

// {"status","phase","message","currentFile","bytesDone","bytesTotal",
//  "bytesPerSecond","logs","detail","error"}; while packages install, the
// byte counts, rate and detail come from pip's progress.
nlohmann::ordered_json setup_status_json(const VoiceSetupHandles& handles, const PipLineSize& line_size);

void update_setup_progress(core::Guarded<VoiceSetupStatus>& status, uint64_t done, uint64_t total,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void set_setup_phase(core::Guarded<VoiceSetupStatus>& status, SetupPhase phase, std::string message);
void push_setup_log(core::Guarded<VoiceSetupStatus>& status, std::string line);
void set_setup_current_file(core::Guarded<VoiceSetupStatus>& status, std::optional<std::string> name);
// "cancelled" when the flag is up.
core::Status check_setup_cancel(const std::atomic<bool>& cancel);
// Raises the flag only while a setup runs.
void cancel_voice_setup(const VoiceSetupHandles& handles);

// The MB shown to the user: rounded to the nearest whole MiB.
uint64_t megabytes(uint64_t bytes);

}  // namespace velto::voice
