#include "voice/voice_setup_status.h"

#include <algorithm>
#include <limits>

#include "core/logging.h"

namespace velto::voice {
namespace {

constexpr auto kRateInterval = std::chrono::milliseconds(700);
constexpr size_t kDetailLines = 30;

void append_log(VoiceSetupStatus& record, std::string line) {
  record.logs.push_back(std::move(line));
  while (record.logs.size() > kSetupLogLimit) record.logs.pop_front();
}

// The newest relevant pip line says whether the downloads are over: once pip
// installs, the byte counts no longer mean anything.
bool pip_installing(const std::vector<std::string>& lines, const PipLineSize& line_size) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->starts_with("Installing collected packages")) return true;
    if (line_size && line_size(*it)) return false;
  }
  return false;
}

uint64_t whole_rate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rate);
}

}  // namespace

const char* setup_state_word(SetupState state) {
  switch (state) {
    case SetupState::kIdle: return "idle";
    case SetupState::kRunning: return "running";
    case SetupState::kComplete: return "complete";
    case SetupState::kCancelled: return "cancelled";
    case SetupState::kError: return "error";
  }
  return "idle";
}

const char* setup_phase_word(SetupPhase phase) {
  switch (phase) {
    case SetupPhase::kIdle: return "idle";
    case SetupPhase::kChecking: return "checking";
    case SetupPhase::kPython: return "python";
    case SetupPhase::kEnvironment: return "environment";
    case SetupPhase::kPackages: return "packages";
    case SetupPhase::kModels: return "models";
    case SetupPhase::kDone: return "done";
  }
  return "idle";
}

bool voice_setup_is_running(const VoiceSetupHandles& handles) {
  return handles.status->lock()->status == SetupState::kRunning;
}

nlohmann::ordered_json setup_status_json(const VoiceSetupHandles& handles, const PipLineSize& line_size) {
  auto record = handles.status->lock();
  uint64_t done = record->bytes_done;
  uint64_t total = record->bytes_total;
  uint64_t rate = record->bytes_per_second;
  std::vector<std::string> detail = record->detail;
  if (record->status == SetupState::kRunning && record->phase == SetupPhase::kPackages) {
    auto pip = handles.pip->lock();  // status, then progress
    if (pip_installing(pip->logs, line_size)) {
      done = 0;
      total = 0;
    } else {
      done = pip->download_progress;
      total = std::max(pip->download_total, kPackagesDownloadEstimate);
    }
    rate = whole_rate(pip->download_speed);
    size_t first = pip->logs.size() > kDetailLines ? pip->logs.size() - kDetailLines : 0;
    detail.assign(pip->logs.begin() + static_cast<std::ptrdiff_t>(first), pip->logs.end());
  }
  nlohmann::ordered_json reply;
  reply["status"] = setup_state_word(record->status);
  reply["phase"] = setup_phase_word(record->phase);
  reply["message"] = record->message;
  reply["currentFile"] = record->current_file ? nlohmann::ordered_json(*record->current_file) : nullptr;
  reply["bytesDone"] = done;
  reply["bytesTotal"] = total;
  reply["bytesPerSecond"] = rate;
  reply["logs"] = nlohmann::ordered_json(std::vector<std::string>(record->logs.begin(), record->logs.end()));
  reply["detail"] = detail;
  reply["error"] = record->error ? nlohmann::ordered_json(*record->error) : nullptr;
  return reply;
}

void update_setup_progress(core::Guarded<VoiceSetupStatus>& status, uint64_t done, uint64_t total,
                           std::chrono::steady_clock::time_point now) {
  auto record = status.lock();
  record->bytes_done = std::min(done, total);
  record->bytes_total = total;
  if (!record->last_sample) {
    record->last_sample = std::make_pair(now, done);
    return;
  }
  const auto [then, then_done] = *record->last_sample;
  if (now - then < kRateInterval) return;
  double seconds = std::max(std::chrono::duration<double>(now - then).count(), 0.001);
  uint64_t gained = done > then_done ? done - then_done : 0;
  record->bytes_per_second = static_cast<uint64_t>(static_cast<double>(gained) / seconds);
  record->last_sample = std::make_pair(now, done);
}

void set_setup_phase(core::Guarded<VoiceSetupStatus>& status, SetupPhase phase, std::string message) {
  core::log::info("velto_ai::commands::voice_loop::setup", "voice setup: " + message,
                  {{"phase", setup_phase_word(phase)}});
  auto record = status.lock();
  record->phase = phase;
  record->message = message;
  record->current_file.reset();
  record->bytes_done = 0;
  record->bytes_total = 0;
  record->bytes_per_second = 0;
  record->last_sample.reset();
  append_log(*record, std::move(message));
}

void push_setup_log(core::Guarded<VoiceSetupStatus>& status, std::string line) {
  append_log(*status.lock(), std::move(line));
}

void set_setup_current_file(core::Guarded<VoiceSetupStatus>& status, std::optional<std::string> name) {
  status.lock()->current_file = std::move(name);
}

core::Status check_setup_cancel(const std::atomic<bool>& cancel) {
  if (cancel.load()) return core::fail(core::ErrorKind::kCancelled, "cancelled");
  return {};
}

void cancel_voice_setup(const VoiceSetupHandles& handles) {
  auto record = handles.status->lock();
  if (record->status == SetupState::kRunning) handles.cancel->store(true);
}

uint64_t megabytes(uint64_t bytes) { return (bytes + 524'288) / 1'048'576; }

}  // namespace velto::voice
