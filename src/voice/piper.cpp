#include "voice/piper.h"

#include <chrono>
#include <thread>

#include "core/atomic_file.h"
#include "core/base64_text.h"
#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "process/output_pumps.h"
#include "core/paths.h"
#include "core/runtime_root.h"
#include "core/temp_script.h"
#include "core/text.h"
#include "process/spawn.h"
#include "voice/child_output.h"
#include "voice/whisper_server.h"

namespace velto::voice {
namespace fs = std::filesystem;

namespace {

bool non_empty_file(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

std::string clock_millis() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

}  // namespace

bool is_valid_voice_id(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

core::Result<fs::path> piper_voices_dir() {
  auto folder = core::runtime_subfolder(core::RuntimeEntryKind::kPiperVoices, core::shell_app_data_dir());
  if (!folder) return std::unexpected(voice_error("no app data dir"));
  return *folder;
}

core::Result<PiperVoicePaths> piper_voice_paths(std::string_view voice) {
  fs::path folder = TRY(piper_voices_dir());
  return PiperVoicePaths{folder / (std::string(voice) + ".onnx"), folder / (std::string(voice) + ".onnx.json")};
}

bool piper_voice_installed(std::string_view voice) {
  auto paths = piper_voice_paths(voice);
  return paths && non_empty_file(paths->model) && non_empty_file(paths->config);
}

std::vector<std::string> piper_voice_candidates() {
  std::vector<std::string> out;
  auto folder = piper_voices_dir();
  if (!folder) return out;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = process::lossy_utf8(it->path().filename().string());
    constexpr std::string_view kEnding = ".onnx";
    if (name.size() >= kEnding.size() && name.ends_with(kEnding)) out.push_back(name.substr(0, name.size() - 5));
  }
  return out;
}

std::optional<std::string> piper_python(const VoiceTools& tools) {
  std::string python = tools.python_for_tools();
  if (python.empty() || python.find("WindowsApps") != std::string::npos) return std::nullopt;
  return python;
}

core::Result<nlohmann::json> synthesize(const VoiceTools& tools, std::string_view text,
                                        const std::optional<std::string>& voice) {
  std::string spoken(core::trim(text));
  if (spoken.empty()) return std::unexpected(voice_error("empty text"));
  std::string chosen = voice && is_valid_voice_id(*voice) ? *voice : kDefaultPiperVoice;
  auto python = piper_python(tools);
  if (!python) return std::unexpected(voice_error(kNoPythonForSpeech));
  PiperVoicePaths paths = TRY(piper_voice_paths(chosen));
  std::error_code ec;
  if (!fs::exists(paths.model, ec) || !fs::exists(paths.config, ec)) {
    return std::unexpected(voice_error("no_voice: the '" + chosen +
                                       "' voice isn't downloaded \u2014 pick/install it in Settings \u2192 Voice & "
                                       "Remote."));
  }
  // A private folder per synthesis: nobody else can plant a link at the
  // output name, and two syntheses never share a file.
  std::string wav_name = "kh-tts-" + clock_millis() + ".wav";
  auto folder = TRY(core::write_temp_script("kh-tts-", wav_name, ""));
  const fs::path& wav = folder.file();

  process::ChildCommand command = tools.python_command(*python);
  command.args = {"-m", "piper", "-m", process::lossy_utf8(paths.model.string()), "-c",
                  process::lossy_utf8(paths.config.string()), "-f", process::lossy_utf8(wav.string())};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::unexpected(voice_error("Failed to start piper: " + core::error_text(child.error())));
  std::thread(core::pipe_writer, child->take_stdin().release(), spoken).detach();
  auto output = collect_child_output(*child);
  if (!output) return std::unexpected(voice_error("piper wait failed: " + output.error().message));
  if (!output->status.success()) {
    return std::unexpected(voice_error("piper synthesis failed: " + process::lossy_utf8(output->err)));
  }
  auto bytes = core::read_whole_file(wav);
  if (!bytes) return std::unexpected(voice_error("read wav: " + core::error_text(bytes.error())));
  if (bytes->empty()) return std::unexpected(voice_error("piper produced an empty WAV"));
  nlohmann::json reply = nlohmann::json::object();
  reply["audio_base64"] = files::encode_base64(*bytes);
  reply["mime"] = "audio/wav";
  return reply;
}

core::Result<nlohmann::json> download_voice(const VoiceTools& tools, std::string_view voice) {
  if (!is_valid_voice_id(voice)) return std::unexpected(voice_error("invalid voice id: " + std::string(voice)));
  auto python = piper_python(tools);
  if (!python) return std::unexpected(voice_error(kNoPythonForSpeech));
  fs::path folder = TRY(piper_voices_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  process::ChildCommand command = tools.python_command(*python);
  command.args = {"-m", "piper.download_voices", std::string(voice), "--download-dir",
                  process::lossy_utf8(folder.string())};
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) {
    return std::unexpected(voice_error("could not start voice download: " + core::error_text(child.error())));
  }
  auto output = collect_child_output(*child);
  if (!output) {
    return std::unexpected(voice_error("could not start voice download: " + core::error_text(output.error())));
  }
  if (!output->status.success()) {
    return std::unexpected(voice_error("voice download failed: " + process::lossy_utf8(output->err)));
  }
  PiperVoicePaths paths = TRY(piper_voice_paths(voice));
  if (!fs::exists(paths.model, ec)) {
    return std::unexpected(voice_error("voice download reported success but the model is missing"));
  }
  if (!piper_voice_installed(voice)) {
    fs::remove(paths.model, ec);
    fs::remove(paths.config, ec);
    return std::unexpected(voice_error("the '" + std::string(voice) +
                                       "' voice downloaded incomplete (its config file is missing) \u2014 try again"));
  }
  return nlohmann::json{{"ok", true}, {"voice", std::string(voice)}};
}

nlohmann::json installed_piper_voices() {
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& id : piper_voice_candidates()) {
    if (piper_voice_installed(id)) out.push_back(id);
  }
  return out;
}

nlohmann::json tts_status(const VoiceTools& tools, const std::optional<std::string>& voice) {
  bool piper = false;
  if (auto python = piper_python(tools)) {
    process::ChildCommand probe = tools.python_command(*python);
    probe.args = {"-c", "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec('piper') else 1)"};
    probe.stdin_mode = probe.stdout_mode = probe.stderr_mode = process::Stdio::kNull;
    if (auto child = process::spawn_child(probe)) {
      auto state = child->wait();
      piper = state && state->success();
    }
  }
  bool has_voice = false;
  if (voice && is_valid_voice_id(*voice)) {
    has_voice = piper_voice_installed(*voice);
  } else {
    for (const std::string& id : piper_voice_candidates()) {
      if (piper_voice_installed(id)) {
        has_voice = true;
        break;
      }
    }
  }
  nlohmann::json out = nlohmann::json::object();
  out["piper"] = piper;
  out["voice"] = has_voice;
  out["available"] = piper && has_voice;
  return out;
}

}  // namespace velto::voice
