#include "voice/voice_loop_commands.h"

#include <thread>

#include "core/errors.h"
#include "voice/hub_model_files.h"
#include "voice/stop_voice_sidecar.h"
#include "voice/stop_whisper_server.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_loop_manifest.h"
#include "voice/voice_requirements.h"
#include "voice/sidecar_events.h"
#include "voice/voice_setup.h"
#include "voice/voice_sidecar.h"
#include "core/text.h"
#include "platform/proc_stat.h"
#include "process/process_table.h"

namespace velto::voice {
namespace fs = std::filesystem;
namespace {


nlohmann::ordered_json install_answer(const char* status) {
  nlohmann::ordered_json answer;
  answer["status"] = status;
  return answer;
}

bool sidecar_exists(VoiceSidecarState& sidecar) {
  std::lock_guard hold(sidecar.mutex);
  return sidecar.child && sidecar.child->has_child();
}

void reset_status(VoiceSetupStatus& record, SetupState state, SetupPhase phase, std::string message) {
  record.status = state;
  record.phase = phase;
  record.message = std::move(message);
  record.current_file.reset();
  record.error.reset();
  record.logs.clear();
  record.detail.clear();
  record.bytes_done = 0;
  record.bytes_total = 0;
  record.bytes_per_second = 0;
  record.last_sample.reset();
}

// Clears the busy mark of a voice pick when it ends, however it ends.
struct SetVoiceMark {
  core::Guarded<VoiceSetupStatus>& status;
  ~SetVoiceMark() { status.lock()->set_voice_busy = false; }
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string pick_again_text(std::string text) {
  replace_all(text, "run the setup again", "pick the voice again");
  replace_all(text, "Run the setup again", "Pick the voice again");
  replace_all(text, "Try the setup again", "Pick the voice again");
  return text;
}

}  // namespace

core::Result<fs::path> voice_loop_resources(const VoiceMembers& members) {
  return voice_loop_resource_paths(members.tools.resource_dir ? members.tools.resource_dir() : std::nullopt);
}

core::Result<nlohmann::ordered_json> voice_loop_requirements(const VoiceMembers& members, const fs::path& resources) {
  const fs::path install_dir = voice_install_dir();
  std::optional<uint64_t> free =
      members.loop_tools.free_space ? members.loop_tools.free_space(install_dir) : std::nullopt;
  return voice_requirements(install_dir, resources, kVoiceLoopTarget, free);
}

nlohmann::ordered_json voice_loop_install_status(const VoiceMembers& members) {
  return setup_status_json(members.voice_setup, members.loop_tools.pip_line_size);
}

void voice_loop_install_cancel(const VoiceMembers& members) { cancel_voice_setup(members.voice_setup); }

core::Result<nlohmann::ordered_json> voice_loop_install(const VoiceMembers& members, const fs::path& resources,
                                                        bool force) {
  if (force && members.whisper_server) stop_whisper_server_if_running(*members.whisper_server);
  {
    auto record = members.voice_setup.status->lock();
    if (record->status == SetupState::kRunning || record->set_voice_busy) return install_answer("already_running");
  }
  const fs::path install_dir = voice_install_dir();
  if (members.voice_sidecar && sidecar_exists(*members.voice_sidecar) &&
      (force || !voice_install_check(install_dir, resources).complete)) {
    stop_voice_sidecar(*members.voice_sidecar, members.timings.sidecar_stop_grace);
  }
  {
    auto record = members.voice_setup.status->lock();
    if (record->status == SetupState::kRunning || record->set_voice_busy) return install_answer("already_running");
    reset_status(*record, SetupState::kRunning, SetupPhase::kChecking, "Checking what is already installed.");
    members.voice_setup.cancel->store(false);
    *members.voice_setup.pip->lock() = core::default_install_status();  // status, then progress
  }
  VoiceSetupJob job{install_dir, resources, members.voice_setup, members.loop_tools, force};
  std::thread([job = std::move(job)] { voice_setup(job); }).detach();
  return install_answer("started");
}

core::Status voice_loop_set_voice(const VoiceMembers& members, const fs::path& resources, const std::string& voice) {
  {
    auto record = members.voice_setup.status->lock();
    if (record->status == SetupState::kRunning || record->set_voice_busy) {
      return core::fail(core::ErrorKind::kUnavailable,
                        "The voice setup is still running. Wait until it has finished, then pick the voice.");
    }
    record->set_voice_busy = true;
  }
  SetVoiceMark mark{*members.voice_setup.status};

  const ModelManifest manifest = TRY(read_model_manifest(resources));
  const ModelEntry* chosen = nullptr;
  for (const auto& entry : manifest.models) {
    if (entry.role == "tts-voice" && voice_name_of(entry) == voice) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen) {
    return core::fail(core::ErrorKind::kNotFound, "Velto AI has no voice named " + voice + ". Pick one from the list.");
  }
  const fs::path install_dir = voice_install_dir();
  VoiceInstallState state = load_voice_install_state(install_dir);
  if (voice_install_check(install_dir, resources).complete) {
    std::optional<DownloadClient> client;
    std::atomic<bool> never{false};
    for (const auto& file : chosen->files) {
      if (model_file_verified(install_dir, state.verified_models, file)) continue;
      if (!client) {
        auto made = voice_download_client();
        if (!made) {
          return core::fail(core::ErrorKind::kOther,
                            "The voice could not be downloaded: " + core::os_error_text(made.error().os_code) + ".");
        }
        client = std::move(*made);
      }
      const std::string label = "the voice " + voice + " (" + file.path + ")";
      auto expected = expected_model_file(file, members.loop_tools.hub_listing, label);
      if (!expected) return core::fail(core::ErrorKind::kOther, pick_again_text(core::error_text(expected.error())));
      state.verified_models.erase(file.path);
      auto fetched = fetch_voice_file_blocking(*client, never, *expected, voice_model_path(install_dir, file.path),
                                               label, [](uint64_t) {});
      if (!fetched) return core::fail(core::ErrorKind::kOther, pick_again_text(core::error_text(fetched.error())));
      state.verified_models[file.path] = verified_model_record(file, *expected);
      TRY(save_voice_install_state(state, install_dir));
    }
  }
  state.voice = voice;
  TRY(save_voice_install_state(state, install_dir));
  return {};
}

core::Status voice_loop_uninstall(const VoiceMembers& members) {
  if (members.whisper_server) stop_whisper_server_if_running(*members.whisper_server);
  {
    auto record = members.voice_setup.status->lock();
    if (record->status == SetupState::kRunning || record->set_voice_busy) {
      return core::fail(core::ErrorKind::kUnavailable,
                        "The voice setup is still running. Cancel it first, then uninstall.");
    }
  }
  if (members.voice_sidecar) stop_voice_sidecar(*members.voice_sidecar, members.timings.sidecar_stop_grace);
  const fs::path install_dir = voice_install_dir();
  const fs::path entries[] = {install_dir / "venv",
                              install_dir / "models",
                              install_dir / "python",
                              install_dir / "python.partial",
                              install_dir / "pip-cache",
                              install_dir / "python.tar.gz",
                              partial_download_path(install_dir / "python.tar.gz"),
                              install_dir / "install.json",
                              install_dir / "sidecar.log"};
  for (const auto& entry : entries) TRY(remove_voice_path(entry));
  std::error_code ec;
  if (fs::is_empty(install_dir, ec) && !ec) fs::remove(install_dir, ec);
  auto record = members.voice_setup.status->lock();
  if (record->status != SetupState::kRunning) reset_status(*record, SetupState::kIdle, SetupPhase::kIdle, "");
  return {};
}

std::optional<std::string> sidecar_package_version(std::string_view init_text) {
  size_t start = 0;
  while (start < init_text.size()) {
    size_t end = init_text.find('\n', start);
    if (end == std::string_view::npos) end = init_text.size();
    std::string_view line = core::trim(init_text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("__version__")) continue;
    line.remove_prefix(11);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || (line.front() != '"' && line.front() != '\'')) continue;
    const char mark = line.front();
    line.remove_prefix(1);
    std::string_view value = line.substr(0, line.find(mark));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

core::Result<nlohmann::ordered_json> voice_loop_start(const VoiceMembers& members, const fs::path& resources) {
  SidecarLaunch launch{voice_install_dir(), resources, members.tools.python_command,
                       members.timings.sidecar_ready_wait, members.timings.sidecar_linger_limit};
  return start_voice_sidecar(members.voice_sidecar, members.voice_setup, launch);
}

namespace {

nlohmann::ordered_json memory_of(std::optional<uint32_t> pid) {
  if (!pid) return nullptr;
  const auto table = process::process_table_snapshot(process::SnapshotDetail::kWithoutCommandLines);
  if (!table.contains(*pid)) return nullptr;
  uint64_t total = platform::read_proc_resident_bytes(static_cast<pid_t>(*pid)).value_or(0);
  for (uint32_t child : process::descendant_pids(*pid, table)) {
    total += platform::read_proc_resident_bytes(static_cast<pid_t>(child)).value_or(0);
  }
  return total;
}

}  // namespace

nlohmann::ordered_json voice_loop_status(const VoiceMembers& members, const fs::path& resources) {
  const fs::path install_dir = voice_install_dir();
  const InstalledParts parts = voice_install_check(install_dir, resources);
  const SidecarSnapshot sidecar = sidecar_snapshot(*members.voice_sidecar);
  const bool installing = voice_setup_is_running(members.voice_setup);

  nlohmann::ordered_json versions;
  auto init = read_voice_loop_file(resources, "kh_voice_loop/__init__.py");
  auto sidecar_version = init ? sidecar_package_version(*init) : std::nullopt;
  versions["sidecar"] = sidecar_version ? nlohmann::ordered_json(*sidecar_version) : nullptr;
  auto python = load_python_manifest(resources);
  versions["python"] = python ? nlohmann::ordered_json(python->version) : nullptr;
  const VoiceInstallState state = load_voice_install_state(install_dir);
  versions["installedPython"] =
      state.python_version.empty() ? nullptr : nlohmann::ordered_json(state.python_version);
  nlohmann::ordered_json packages = nlohmann::ordered_json::object();
  if (auto text = read_voice_loop_file(resources, "requirements.txt")) {
    for (const auto& [name, version] : pinned_package_versions(*text)) packages[name] = version;
  }
  versions["packages"] = packages;
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  if (auto manifest = read_model_manifest(resources)) {
    for (const auto& entry : active_voice_models(*manifest, resolve_voice(manifest->models, state.voice))) {
      nlohmann::ordered_json item;
      item["id"] = entry.id;
      item["name"] = entry.name;
      item["role"] = entry.role;
      item["revision"] = entry.revision;
      models.push_back(std::move(item));
    }
  }
  versions["models"] = std::move(models);

  nlohmann::ordered_json reply;
  reply["supported"] = true;
  reply["unsupportedReason"] = nullptr;
  reply["installed"] = parts.complete;
  reply["parts"] = {{"python", parts.python}, {"packages", parts.packages}, {"models", parts.models},
                    {"complete", parts.complete}};
  reply["installing"] = installing;
  reply["state"] = sidecar_phase_word(sidecar.phase);
  reply["running"] = sidecar.running;
  reply["ready"] = sidecar.phase == SidecarPhase::kReady;
  reply["port"] = sidecar.port ? nlohmann::ordered_json(*sidecar.port) : nullptr;
  if (sidecar.reason) {
    reply["error"] = {{"code", sidecar.reason->code}, {"message", sidecar.reason->message}};
  } else {
    reply["error"] = nullptr;
  }
  reply["logTail"] = sidecar.log_tail;
  reply["versions"] = std::move(versions);
  reply["installDir"] = install_dir.string();
  reply["memoryBytes"] = memory_of(sidecar.pid);
  return reply;
}

void voice_loop_stop(const VoiceMembers& members) {
  stop_voice_sidecar(*members.voice_sidecar, members.timings.sidecar_stop_grace);
}

}  // namespace velto::voice
