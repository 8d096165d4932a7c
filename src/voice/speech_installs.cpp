#include "voice/speech_installs.h"

#include <cmath>
#include <filesystem>
#include <thread>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "process/spawn.h"
#include "voice/child_output.h"
#include "voice/piper.h"
#include "voice/whisper_server.h"

namespace velto::voice {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velto_ai::commands::voice";

struct KindTexts {
  const char* package;
  const char* start_line;
  const char* info_event;
  const char* no_python_line;
  const char* error_event;
  const char* failure;
};

const KindTexts& texts_for(SpeechPackage kind) {
  static const KindTexts kPiper{
      "piper-tts",
      "Starting neural TTS (Piper) installation...",
      "tts install start",
      "No Python found. Install Python first (Settings \u2192 ComfyUI \u2192 Install Python), then retry the neural "
      "TTS install.",
      "tts install aborted: no usable python",
      "no_python: Python must be installed before Piper TTS."};
  static const KindTexts kWhisper{
      "faster-whisper",
      "Starting faster-whisper installation...",
      "whisper install start",
      "No Python found. Install Python first (Settings \u2192 ComfyUI \u2192 Install Python), then retry the Whisper "
      "install.",
      "whisper install aborted: no usable python",
      "no_python: Python must be installed before faster-whisper."};
  return kind == SpeechPackage::kPiper ? kPiper : kWhisper;
}

core::SharedGuarded<core::InstallStatus> status_of(const VoiceMembers& members, SpeechPackage kind) {
  return kind == SpeechPackage::kPiper ? members.tts_install : members.whisper_install;
}

std::vector<std::string> pip_args(const VoiceMembers& members, const std::string& python, const char* package) {
  std::vector<std::string> args = {"-m", "pip", "install", "--progress-bar", "off", "--no-input", package};
  for (std::string& flag : members.tools.pep668_pip_flags(python)) args.push_back(std::move(flag));
  return args;
}

void tts_install_job(VoiceMembers members, std::string python, fs::path voices) {
  auto& status = *members.tts_install;
  process::ChildCommand probe = members.tools.python_command(python);
  probe.args = {"-c", "import piper.download_voices"};
  probe.stdin_mode = probe.stdout_mode = probe.stderr_mode = process::Stdio::kNull;
  bool importable = false;
  if (auto child = process::spawn_child(probe)) {
    auto state = child->wait();
    importable = state && state->success();
  }
  if (importable) {
    core::set_install_phase(status, "installing", "piper-tts is already installed \u2014 skipping pip.");
  } else {
    core::set_install_phase(status, "installing",
                            "Installing piper-tts via " + python + " (this can take a few minutes)\u2026");
    auto installed = members.tools.pip_install(pip_args(members, python, "piper-tts"), python, members.tts_install);
    if (!installed) {
      std::string message = "piper-tts installation failed.\n\n" + installed.error();
      core::say("[TTS Install] " + message);
      core::set_install_phase(status, "error", message);
      return;
    }
  }
  core::set_install_phase(status, "installing",
                          std::string("piper-tts installed. Downloading the ") + kDefaultPiperVoice +
                              " voice (~63 MB)\u2026");
  std::error_code ec;
  fs::create_directories(voices, ec);
  process::ChildCommand download = members.tools.python_command(python);
  download.args = {"-m", "piper.download_voices", kDefaultPiperVoice, "--download-dir",
                   process::lossy_utf8(voices.string())};
  download.stdin_mode = process::Stdio::kNull;
  download.stdout_mode = download.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(download);
  if (!child) {
    core::set_install_phase(status, "error", "Voice download could not start: " + core::error_text(child.error()));
    return;
  }
  auto output = collect_child_output(*child);
  if (!output) {
    core::set_install_phase(status, "error", "Voice download could not start: " + core::error_text(output.error()));
    return;
  }
  if (!output->status.success()) {
    core::set_install_phase(status, "error", "Voice download failed:\n" + process::lossy_utf8(output->err));
    return;
  }
  core::set_install_phase(status, "complete", "Neural TTS is ready.");
}

bool server_ready(const VoiceMembers& members) { return members.whisper_server->lock()->ready; }

void whisper_install_job(VoiceMembers members, std::string python) {
  auto& status = *members.whisper_install;
  core::set_install_phase(status, "installing",
                          "Installing faster-whisper via " + python + " (this can take a few minutes)\u2026");
  auto installed =
      members.tools.pip_install(pip_args(members, python, "faster-whisper"), python, members.whisper_install);
  if (!installed) {
    std::string message = "faster-whisper installation failed.\n\n" + installed.error();
    core::say("[Whisper Install] " + message);
    core::set_install_phase(status, "error", message);
    return;
  }
  core::set_install_phase(status, "installing", "faster-whisper installed. Starting the speech-to-text server\u2026");
  if (!server_ready(members)) (void)start_whisper_server(members, python);
  if (server_ready(members)) {
    core::set_install_phase(status, "complete", "Speech-to-text is ready.");
  } else {
    core::set_install_phase(status, "complete",
                            "faster-whisper installed. The STT server will finish loading shortly (or on next "
                            "launch).");
  }
}

}  // namespace

core::Result<nlohmann::json> install_speech_package(const VoiceMembers& members, SpeechPackage kind) {
  const KindTexts& texts = texts_for(kind);
  auto status = status_of(members, kind);
  {
    auto record = status->lock();
    if (record->status == "installing") return nlohmann::json{{"status", "already_installing"}};
    record->status = "installing";
    record->logs.clear();
    record->logs.push_back(texts.start_line);
  }
  core::log::info(kTarget, texts.info_event);
  std::string python = members.tools.python_for_tools();
  if (python.empty() || python.find("WindowsApps") != std::string::npos) {
    core::set_install_phase(*status, "error", texts.no_python_line);
    core::log::error(kTarget, texts.error_event);
    return std::unexpected(voice_error(texts.failure));
  }
  if (kind == SpeechPackage::kPiper) {
    auto voices = piper_voices_dir();
    if (!voices) {
      core::set_install_phase(*status, "error", voices.error().message);
      return std::unexpected(voices.error());
    }
    std::thread(tts_install_job, members, python, *voices).detach();
  } else {
    std::thread(whisper_install_job, members, python).detach();
  }
  return nlohmann::json{{"status", "installing"}};
}

nlohmann::ordered_json speech_install_status(const VoiceMembers& members, SpeechPackage kind) {
  core::InstallStatus copy = status_of(members, kind)->snapshot();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = copy.status;
  out["logs"] = copy.logs;
  out["error"] = copy.status == "error" && !copy.logs.empty() ? nlohmann::ordered_json(copy.logs.back())
                                                               : nlohmann::ordered_json(nullptr);
  if (kind == SpeechPackage::kWhisper) {
    out["download_progress"] = copy.download_progress;
    out["download_total"] = copy.download_total;
    out["download_speed"] = std::isfinite(copy.download_speed) ? nlohmann::ordered_json(copy.download_speed)
                                                               : nlohmann::ordered_json(nullptr);
  }
  return out;
}

}  // namespace velto::voice
