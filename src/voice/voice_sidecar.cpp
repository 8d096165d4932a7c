#include "voice/voice_sidecar.h"

#include <fstream>
#include <thread>

#include "core/errors.h"
#include "core/local_api_token.h"
#include "core/logging.h"
#include "core/lossy_utf8.h"
#include "process/job_group.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "voice/sidecar_events.h"
#include "voice/stop_voice_sidecar.h"
#include "voice/voice_loop_manifest.h"

namespace velto::voice {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogTarget = "velto_ai::commands::voice_loop::sidecar";
constexpr size_t kTailLineLimit = 400;
constexpr uint64_t kLogFileLimit = 4'194'304;
constexpr auto kEndPoll = std::chrono::milliseconds(50);

std::unexpected<core::Error> refuse(std::string text) {
  return core::fail(core::ErrorKind::kUnavailable, std::move(text));
}

const char* kNotInstalled = "The voice loop is not installed. Run the voice setup first.";

// The next line, its line end removed and bad bytes replaced; false at the end.
bool next_line(core::LineReader& reader, std::string& line) {
  std::string raw;
  if (!reader.next(raw)) return false;
  if (!raw.empty() && raw.back() == '\n') raw.pop_back();
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  line = process::lossy_utf8(raw);
  return true;
}

// A prefix of at most `limit` characters, never splitting one.
std::string first_characters(const std::string& text, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

void read_events(std::shared_ptr<VoiceSidecarState> sidecar, uint64_t generation, platform::UniqueFd out,
                 std::chrono::milliseconds linger_limit) {
  core::LineReader reader(out.get());
  std::string line;
  while (next_line(reader, line)) {
    auto event = parse_sidecar_event(line);
    if (!event) continue;
    std::lock_guard hold(sidecar->mutex);
    if (sidecar->generation != generation) return;
    if (auto* fatal = std::get_if<sidecar_event::Fatal>(&*event)) {
      core::log::error(kLogTarget, "voice loop sidecar reported a fatal error", {{"code", fatal->code}});
    }
    apply_sidecar_event(*sidecar, *event);
    sidecar->changed.notify_all();
  }
  out.reset();
  const auto ended = std::chrono::steady_clock::now();
  bool killed = false;
  while (true) {
    {
      std::lock_guard hold(sidecar->mutex);
      if (sidecar->generation != generation || !sidecar->child) return;
      if (reap_sidecar_if_ended(*sidecar)) return;
      if (!killed && std::chrono::steady_clock::now() - ended > linger_limit) {
        killed = true;
        process::kill_pid_tree(sidecar->child->id());
        (void)sidecar->child->kill();
      }
    }
    std::this_thread::sleep_for(kEndPoll);
  }
}

void read_errors(std::shared_ptr<VoiceSidecarState> sidecar, uint64_t generation, platform::UniqueFd err,
                 fs::path log_path) {
  std::error_code ec;
  fs::create_directories(log_path.parent_path(), ec);
  std::ofstream log(log_path, std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  core::LineReader reader(err.get());
  std::string line;
  while (next_line(reader, line)) {
    line = core::explain_win_errors(line);
    if (log && written < kLogFileLimit) {
      log << line << '\n';
      log.flush();
      written += line.size() + 1;
    }
    std::lock_guard hold(sidecar->mutex);
    if (sidecar->generation != generation) continue;
    if (sidecar->log_tail.size() >= kSidecarTailLines) sidecar->log_tail.pop_front();
    sidecar->log_tail.push_back(first_characters(line, kTailLineLimit));
  }
}

process::ChildCommand sidecar_command(const SidecarLaunch& launch, const fs::path& interpreter,
                                      const std::string& token) {
  process::ChildCommand command =
      launch.python_command ? launch.python_command(interpreter.string()) : process::ChildCommand(interpreter.string());
  command.args.clear();
  for (std::string arg : {"-m", "kh_voice_loop", "--port", "0", "--models-dir"}) command.arg(arg);
  command.arg((launch.install_dir / "models").string());
  command.cwd = launch.resource_dir;
  command.set_env("KH_VOICE_TOKEN", token);
  command.set_env("PYTHONDONTWRITEBYTECODE", "1");
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "KH_VOICE_LOG_CONTENT", "KH_VOICE_ALLOWED_ORIGINS"}) {
    command.remove_env(name);
  }
  command.stdin_mode = process::Stdio::kPipe;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  return command;
}

}  // namespace

core::Result<nlohmann::ordered_json> start_voice_sidecar(const std::shared_ptr<VoiceSidecarState>& sidecar,
                                                         const VoiceSetupHandles& setup,
                                                         const SidecarLaunch& launch) {
  bool has_child = false;
  {
    std::lock_guard hold(sidecar->mutex);
    has_child = sidecar->child.has_value();
  }
  if (!has_child) {
    if (voice_setup_is_running(setup)) {
      return refuse("The voice setup is still running. Wait until it has finished, then start the voice loop.");
    }
    if (!voice_install_check(launch.install_dir, launch.resource_dir).complete) return refuse(kNotInstalled);
  }
  const auto deadline = std::chrono::steady_clock::now() + launch.ready_wait;

  std::unique_lock hold(sidecar->mutex);
  uint64_t generation = 0;
  const bool joining = [&] {
    return sidecar->child &&
           (sidecar->phase == SidecarPhase::kStarting || sidecar->phase == SidecarPhase::kReady);
  }();
  if (joining) {
    generation = sidecar->generation;
  } else {
    hold.unlock();
    stop_voice_sidecar(*sidecar, std::chrono::seconds(10));
    hold.lock();
    if (sidecar->child) {
      generation = sidecar->generation;
    } else {
      const fs::path interpreter = voice_venv_python(launch.install_dir);
      std::error_code ec;
      if (!fs::is_regular_file(interpreter, ec)) return refuse(kNotInstalled);
      std::string token = backends::generate_local_api_token();
      auto child = process::spawn_child(sidecar_command(launch, interpreter, token));
      if (!child) {
        return core::fail(core::ErrorKind::kOther, "The voice loop could not be started: " +
                                                       core::os_error_text(child.error().os_code) +
                                                       ". Run the voice setup again to repair it.");
      }
      process::assign_to_job_object(child->id());
      generation = ++sidecar->generation;
      platform::UniqueFd out = child->take_stdout();
      platform::UniqueFd err = child->take_stderr();
      sidecar->input = child->take_stdin();
      sidecar->child = std::move(*child);
      sidecar->token = std::move(token);
      sidecar->log_tail.clear();
      apply_sidecar_event(*sidecar, sidecar_event::Spawned{});
      core::log::info(kLogTarget, "voice loop sidecar spawned", {{"generation", generation}});
      std::thread(read_events, sidecar, generation, std::move(out), launch.linger_limit).detach();
      std::thread(read_errors, sidecar, generation, std::move(err), launch.install_dir / "sidecar.log").detach();
    }
  }

  uint16_t port = 0;
  std::string token;
  while (true) {
    if (sidecar->generation != generation) return refuse("The voice loop was restarted before it was ready. Try again.");
    if (sidecar->phase == SidecarPhase::kStopped) return refuse("The voice loop was stopped before it was ready.");
    if (sidecar->phase == SidecarPhase::kFailed) {
      return refuse(sidecar->reason ? sidecar->reason->message : std::string("The voice loop could not start."));
    }
    if (sidecar->phase == SidecarPhase::kReady) {
      if (!sidecar->port_known || !sidecar->token) {
        return refuse("The voice loop is in an unexpected state. Stop it and start it again.");
      }
      port = sidecar->port;
      token = *sidecar->token;
      break;
    }
    if (sidecar->changed.wait_until(hold, deadline) == std::cv_status::timeout &&
        sidecar->phase == SidecarPhase::kStarting && sidecar->generation == generation) {
      hold.unlock();
      stop_voice_sidecar(*sidecar, std::chrono::milliseconds(0));
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(launch.ready_wait).count();
      return refuse("The voice loop did not become ready within " + std::to_string(seconds) +
                    " seconds. Close other heavy programs and try again. If it keeps happening, run the voice "
                    "setup again.");
    }
  }
  hold.unlock();
  nlohmann::ordered_json reply;
  reply["port"] = port;
  reply["token"] = token;
  reply["baseUrl"] = "http://127.0.0.1:" + std::to_string(port);
  reply["voice"] = current_voice(launch.install_dir, launch.resource_dir);
  return reply;
}

SidecarSnapshot sidecar_snapshot(VoiceSidecarState& sidecar) {
  std::lock_guard hold(sidecar.mutex);
  SidecarSnapshot snapshot;
  snapshot.phase = sidecar.phase;
  snapshot.running = sidecar.child.has_value();
  if (sidecar.child) snapshot.pid = sidecar.child->id();
  if (sidecar.port_known) snapshot.port = sidecar.port;
  snapshot.reason = sidecar.reason;
  snapshot.log_tail.assign(sidecar.log_tail.begin(), sidecar.log_tail.end());
  return snapshot;
}

}  // namespace velto::voice
