#include "voice/whisper_server.h"

#include <atomic>
#include <thread>

#include "core/console_line.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/lossy_utf8.h"
#include "process/output_pumps.h"
#include "core/text.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "voice/child_output.h"
#include "voice/stop_whisper_server.h"
#include "voice/voice_install.h"

namespace velto::voice {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProbeCode =
    "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec('faster_whisper') else 1)";

// One line as text: line end removed, invalid UTF-8 replaced, white space trimmed.
std::string clean_line(const std::string& raw) {
  std::string text;
  process::append_lossy_utf8(text, raw);
  return std::string(core::trim(text));
}

void read_replies(platform::UniqueFd pipe, ReplySender sender, std::shared_ptr<std::atomic<bool>> done) {
  core::LineReader reader(pipe.get());
  std::string raw;
  while (reader.next(raw)) {
    std::string line = clean_line(raw);
    if (line.empty()) continue;
    nlohmann::json value = core::parse_json_bounded(line);
    if (value.is_discarded()) continue;
    sender.send(std::move(value));
  }
  done->store(true);
}

void pump_errors(platform::UniqueFd pipe) {
  core::LineReader reader(pipe.get());
  std::string raw;
  while (reader.next(raw)) {
    std::string line = clean_line(raw);
    if (!line.empty()) core::say("[Whisper] " + line);
  }
}


}  // namespace

core::Error voice_error(std::string text) { return core::Error::make(core::ErrorKind::kOther, std::move(text)); }

process::ChildCommand whisper_python_command(const VoiceTools& tools, std::string_view interpreter) {
  process::ChildCommand command = tools.python_command(interpreter);
  if (auto venv = voice_venv_python(); venv && *venv == interpreter) {
    command.remove_env("PYTHONHOME");
    command.remove_env("PYTHONPATH");
  }
  return command;
}

std::optional<std::string> voice_venv_python() {
  fs::path path = voice_install_dir() / "venv" / "bin" / "python";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return process::lossy_utf8(path.string());
}

bool has_faster_whisper(const VoiceMembers& members, std::string_view interpreter) {
  process::ChildCommand command = whisper_python_command(members.tools, interpreter);
  command.args = {"-c", kProbeCode};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return false;
  for (int check = 0; check < members.timings.probe_checks; ++check) {
    auto state = child->try_wait();
    if (!state) return false;
    if (*state) return (*state)->success();
    std::this_thread::sleep_for(members.timings.probe_interval);
  }
  (void)child->kill();
  (void)child->wait();
  return false;
}

std::optional<std::string> whisper_python(const VoiceMembers& members) {
  std::string tools_python = members.tools.python_for_tools();
  if (!tools_python.empty() && has_faster_whisper(members, tools_python)) return tools_python;
  if (auto venv = voice_venv_python(); venv && has_faster_whisper(members, *venv)) return venv;
  return std::nullopt;
}

bool whisper_process_gone(std::optional<process::ChildHandle>& child) {
  if (!child) return true;
  auto state = child->try_wait();
  return !state || state->has_value();
}

std::optional<fs::path> find_whisper_script(const VoiceTools& tools) {
  std::error_code ec;
  if (auto resources = tools.resource_dir ? tools.resource_dir() : std::nullopt) {
    fs::path candidate = *resources / "resources" / "whisper_server.py";
    if (fs::exists(candidate, ec)) return candidate;
  }
  fs::path development = fs::path("public") / "whisper_server.py";
  if (fs::exists(development, ec)) return development;
  return std::nullopt;
}

namespace {

// Steps from the spawn to the first JSON value; the caller holds the lock.
core::Status spawn_and_wait(const VoiceMembers& members, WhisperServer& record, std::string_view interpreter,
                            const std::string& script) {
  process::ChildCommand command = whisper_python_command(members.tools, interpreter);
  command.args = {script};
  command.stdin_mode = command.stdout_mode = command.stderr_mode = process::Stdio::kPipe;
  auto spawned = process::spawn_child(command);
  if (!spawned) return std::unexpected(voice_error("Failed to start whisper server: " + core::error_text(spawned.error())));
  process::ChildHandle child = std::move(*spawned);
  process::assign_to_job_object(child.id());
  platform::UniqueFd in = child.take_stdin();
  platform::UniqueFd out = child.take_stdout();
  platform::UniqueFd err = child.take_stderr();
  record.child = std::move(child);  // from here a failure's stop ends it
  if (!in) return std::unexpected(voice_error("Failed to get stdin"));
  if (!out) return std::unexpected(voice_error("Failed to get stdout"));
  if (!err) return std::unexpected(voice_error("Failed to get stderr"));
  record.stdin_writer.emplace(std::move(in));
  ReplyChannel channel = make_reply_channel();
  record.responses.emplace(channel.receiver);
  auto reader_done = std::make_shared<std::atomic<bool>>(false);
  std::thread(read_replies, std::move(out), channel.sender, reader_done).detach();
  std::thread(pump_errors, std::move(err)).detach();

  auto deadline = std::chrono::steady_clock::now() + members.timings.ready_wait;
  nlohmann::json first;
  bool got = false;
  while (!got) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(voice_error("Whisper server did not become ready within 5 minutes"));
    auto slice = std::min<std::chrono::milliseconds>(
        100ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms);
    if (record.responses->take_for(first, slice) == ReplyReceiver::Take::kValue) {
      got = true;
      break;
    }
    if (members.whisper_server->stop_requests.load() > 0) {
      (void)record.child->kill();
      return std::unexpected(voice_error("Whisper server start was stopped."));
    }
    if (reader_done->load()) {
      if (record.responses->try_take(first) == ReplyReceiver::Take::kValue) break;
      auto state = record.child->try_wait();
      if (state && *state) {
        return std::unexpected(voice_error("Whisper server exited before it was ready (exit code " +
                                           std::to_string((*state)->code_or_signal()) + ")."));
      }
    }
  }
  const nlohmann::json* status = first.is_object() && first.contains("status") ? &first["status"] : nullptr;
  if (status && status->is_string() && *status == "ready") {
    record.ready = true;
    auto backend = first.find("backend");
    record.backend = backend != first.end() && backend->is_string() ? std::optional(backend->get<std::string>())
                                                                    : std::nullopt;
    core::say("[Whisper] Server ready (backend: " + record.backend.value_or("unknown") + ")");
    return {};
  }
  if (status && status->is_string() && *status == "error") {
    auto error = first.find("error");
    std::string text = error != first.end() && error->is_string() ? error->get<std::string>() : "unknown";
    return std::unexpected(voice_error("Whisper server error: " + text));
  }
  return {};  // anything else: up, but not ready
}

}  // namespace

core::Status start_whisper_server(const VoiceMembers& members, std::string_view interpreter) {
  {
    process::ChildCommand check = whisper_python_command(members.tools, interpreter);
    check.args = {"-c", "import faster_whisper"};
    check.stdin_mode = process::Stdio::kNull;
    check.stdout_mode = check.stderr_mode = process::Stdio::kPipe;
    auto child = process::spawn_child(check);
    std::optional<ChildOutput> output;
    if (child) {
      if (auto collected = collect_child_output(*child)) output = std::move(*collected);
    }
    if (!output || !output->status.success()) {
      core::say("[Whisper] faster-whisper not installed \u2014 STT disabled");
      return std::unexpected(voice_error(kNeedsFasterWhisper));
    }
  }
  core::say("[Whisper] faster-whisper found, starting persistent server...");
  auto script_path = find_whisper_script(members.tools);
  if (!script_path) {
    core::say("[Whisper] whisper_server.py not found");
    return std::unexpected(voice_error(
        "Speech-to-text is missing its server script (whisper_server.py). Reinstall Velto AI to restore it."));
  }
  std::string script = process::lossy_utf8(script_path->string());

  auto record = members.whisper_server->lock();
  if (record->child) return {};
  core::say("[Whisper] Starting persistent server: " + std::string(interpreter) + " " + script);
  auto started = spawn_and_wait(members, *record, interpreter, script);
  if (!started) {
    std::string inner = started.error().message;
    stop_whisper_server(*record);
    core::say("[Whisper] Failed to start: " + inner);
    return std::unexpected(voice_error("Speech-to-text could not start: " + inner));
  }
  return {};
}

core::Status ensure_whisper_server(const VoiceMembers& members) {
  {
    auto record = members.whisper_server->lock();
    if (record->child && whisper_process_gone(record->child)) {
      core::say("[Whisper] the server process is gone, clearing it before this take");
      stop_whisper_server(*record);
    }
    if (record->child) return {};
  }
  if (auto interpreter = whisper_python(members)) return start_whisper_server(members, *interpreter);
  if (!members.tools.python_for_tools().empty()) return std::unexpected(voice_error(kNeedsFasterWhisper));
  return std::unexpected(
      voice_error("Whisper unavailable: no Python runtime detected. Install Python in the setup step, then retry."));
}

core::Result<nlohmann::json> whisper_request(const VoiceMembers& members, const nlohmann::json& request) {
  auto record = members.whisper_server->lock();
  if (!record->ready) return std::unexpected(voice_error("Whisper server not ready"));
  if (!record->responses) return std::unexpected(voice_error("No response channel"));
  nlohmann::json reply;
  size_t stale = 0;
  while (record->responses->try_take(reply) == ReplyReceiver::Take::kValue) ++stale;
  if (stale > 0) core::say("[Whisper] dropped " + std::to_string(stale) + " stale response(s) before sending");
  if (!record->stdin_writer) return std::unexpected(voice_error("No stdin connection"));
  if (auto written = record->stdin_writer->write(request.dump()); !written) {
    return std::unexpected(voice_error("stdin write: " + core::error_text(written.error())));
  }
  if (auto written = record->stdin_writer->write("\n"); !written) {
    return std::unexpected(voice_error("stdin newline: " + core::error_text(written.error())));
  }
  if (auto flushed = record->stdin_writer->flush(); !flushed) {
    return std::unexpected(voice_error("stdin flush: " + core::error_text(flushed.error())));
  }
  if (record->responses->take_for(reply, members.timings.request_wait) != ReplyReceiver::Take::kValue) {
    return std::unexpected(voice_error("Whisper transcription timed out"));
  }
  return reply;
}


}  // namespace velto::voice
