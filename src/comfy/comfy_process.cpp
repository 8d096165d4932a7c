/*
 * Starts, recognises and stops the ComfyUI server on this machine. A start holds the start lock,
 * asks the port, settles the folder and the interpreter, spawns the child and watches it briefly
 * before storing it in the shared state. Two threads copy the child's output into a ring of lines,
 * from which the text for an early exit is built. A stop ends the stored child; without one, it
 * searches the process table for a command line with this app's origin and port. That search
 * depends on the arguments comfy_fixed_args writes.
 */
#include "comfy/comfy_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "comfy/accel_plan.h"
#include "comfy/comfy_locate.h"
#include "comfy/comfy_python.h"
#include "engine/comfy_user_paths.h"
#include "comfy/members.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "process/output_pumps.h"
#include "core/text.h"
#include "net/interface_origin.h"
#include "engine/custom_model_paths.h"
#include "engine/gpu_selection.h"
#include "net/http_client.h"
#include "process/job_group.h"
#include "net/local_host.h"
#include "process/process_table.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/python_command.h"
#include "python/venv_python.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velto_ai::commands::process";
// stop_comfyui_process holds the lock on the child for this whole wait, so other users of the
// child can be blocked that long.
constexpr auto kStopWait = std::chrono::seconds(10);

// Atomic because set_comfy_start_watch may run on another thread during a start. Each start reads
// it once.
std::atomic<int64_t> g_start_watch_ms{2000};

using core::say;

// The owner of /proc/<pid> stands for the user the process runs as. A process that has ended in
// the meantime has no such folder and counts as not owned.
bool owned_by_this_user(uint32_t pid) {
  struct stat info {};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The digits that follow `prefix` at each place it occurs equal the port.
bool port_follows(const std::string& text, std::string_view prefix, const std::string& port) {
  // The whole run of digits is compared: for port 8188, "--port 81880" gives 81880 and fails. The
  // search then goes on, so a later "--port 8188" still matches.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t start = at + prefix.size();
    size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (text.compare(start, end - start, port) == 0 && end - start == port.size()) return true;
  }
  return false;
}

void clear_start_instant(comfy::ComfyMembers state) { state.comfyui_started_at.set(std::nullopt); }

}  // namespace

// Held for a whole start, so two starts cannot both find the port silent and spawn a child each.
// The mutex is not recursive: a caller that holds it must not call start_comfyui_process.
std::mutex& comfyui_start_lock() {
  static std::mutex lock;
  return lock;
}

void set_comfy_start_watch(std::chrono::milliseconds watch) { g_start_watch_ms = watch.count(); }

bool comfy_port_answers(uint16_t port, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = "http://localhost:" + std::to_string(port) + "/system_stats";
  request.total_timeout = limit;
  auto answer = net::http_call(request);
  // A refused connection, a timeout or a status outside 200 to 299 is a no. A yes does not tell
  // who started the server; find_comfy_orphan_pid decides that.
  return answer && answer->head.status >= 200 && answer->head.status <= 299;
}

// Expects a command line already in lower case, with single spaces between the words. All three
// marks must be there: main.py, the origin of this app's interface and the port.
bool comfy_command_line_is_ours(const std::string& lowered, uint16_t port, const std::string& origin) {
  if (lowered.find("main.py") == std::string::npos) return false;
  std::string mark = "--enable-cors-header " + core::to_lower_ascii(origin);
  bool marked = false;
  for (size_t at = lowered.find(mark); at != std::string::npos; at = lowered.find(mark, at + 1)) {
    size_t after = at + mark.size();
    // The origin must end here. Without this test an origin ending in :80 would also match one
    // ending in :8080.
    if (after == lowered.size() || lowered[after] == ' ') {
      marked = true;
      break;
    }
  }
  if (!marked) return false;
  std::string number = std::to_string(port);
  return port_follows(lowered, "--port ", number) || port_follows(lowered, "--port=", number);
}

std::optional<uint32_t> find_comfy_orphan_pid(uint16_t port) {
  auto table = process::process_table_snapshot();
  auto self = static_cast<uint32_t>(::getpid());
  std::string origin = desktop::interface_origin();
  std::vector<uint32_t> pids;
  for (const auto& [pid, entry] : table) pids.push_back(pid);
  // Sorted so that, with several matches, the lowest pid is the answer whatever order the table
  // has.
  std::sort(pids.begin(), pids.end());
  for (uint32_t pid : pids) {
    const auto& entry = table.at(pid);
    // A zombie has already ended, and an entry without a command line has nothing to match.
    if (pid == self || entry.zombie || entry.cmd.empty()) continue;
    std::string joined;
    for (const auto& word : entry.cmd) {
      // Words are joined by one space because the match looks for an option and its value as one
      // text, such as "--port 8188".
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    if (!comfy_command_line_is_ours(core::to_lower_ascii(joined), port, origin)) continue;
    // Asked after the text match, so /proc is read only for the few processes that passed it.
    if (!owned_by_this_user(pid)) continue;
    return pid;
  }
  return std::nullopt;
}

void push_comfy_output_line(const OutputRing& ring, const std::string& line) {
  say("[ComfyUI] " + line);
  // Both output threads come here, so making room and adding happen under one lock and the ring
  // stays within kOutputRingLines. The console gets the raw line, the ring the one that went
  // through explain_win_errors.
  auto held = ring->lock();
  while (held->size() >= kOutputRingLines) held->pop_front();
  held->push_back(core::explain_win_errors(line));
}

// Copies the lines under the lock, oldest first, the order comfy_early_exit_text expects. The
// optional is filled even when the ring is empty.
std::optional<std::vector<std::string>> comfy_output_snapshot(const OutputRing& ring) {
  auto held = ring->lock();
  return std::vector<std::string>(held->begin(), held->end());
}

std::string comfy_early_exit_text(const std::string& interpreter, int exit_code,
                                  const std::vector<std::string>& lines, bool own_interpreter) {
  std::string text = "ComfyUI exited right after starting (python=" + interpreter + ", exit code " +
                     std::to_string(exit_code) + ").";
  if (!own_interpreter) {
    text += " This install has no python_embeded and no venv of its own, so it ran on the Python of this machine "
            "that holds PyTorch, shared with every other program that uses it. Repair environment, in Settings, AI "
            "Backends, builds ComfyUI an environment of its own.";
  }
  std::vector<std::string> last;
  for (auto it = lines.rbegin(); it != lines.rend() && last.size() < 8; ++it) {
    std::string_view trimmed = core::trim(*it);
    if (!trimmed.empty()) last.emplace_back(trimmed);
  }
  if (!last.empty()) {
    text += "\n\nLast output:";
    for (auto it = last.rbegin(); it != last.rend(); ++it) text += "\n" + *it;
  }
  return text;
}

// comfy_command_line_is_ours searches for these spellings, with the origin right after its option.
// Change one without the other and a ComfyUI left from an earlier session is no longer recognised.
std::vector<std::string> comfy_fixed_args(uint16_t port) {
  return {"main.py", "--listen", "127.0.0.1", "--port", std::to_string(port), "--enable-cors-header",
          desktop::interface_origin()};
}

// Spawns the child and connects its output, but neither stores it in the state nor checks that it
// stays alive; the caller does both. On a failed spawn the ring still holds the lines of the
// previous run.
core::Result<LaunchedComfy> launch_comfy_child(comfy::ComfyMembers state, const std::string& interpreter,
                                               const fs::path& folder, const std::vector<std::string>& args,
                                               uint16_t port, const std::optional<std::string>& warning,
                                               bool with_gpu_env) {
  process::ChildCommand command = python::python_command_str(interpreter);
  command.args = args;
  // main.py is passed as a relative name, so the child must run inside the ComfyUI folder.
  command.cwd = folder;
  command.set_env("TQDM_DISABLE", "1");
  // Python buffers its output when it goes to a pipe. Unbuffered, the lines arrive as they are
  // printed, and those before a crash are not lost.
  command.set_env("PYTHONUNBUFFERED", "1");
  if (with_gpu_env) engine::gpu_visibility_env(command, state.gpu_selection.snapshot());
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return std::unexpected(child.error());
  process::assign_to_job_object(child->id());
  OutputRing ring = state.comfy_output_ring;
  {
    // Done before the threads below exist, so the clearing cannot remove a line of the new run,
    // and "[start]" comes first. The warning is added here because anything put in earlier would
    // be cleared.
    auto held = ring->lock();
    held->clear();
    held->push_back("[start] " + interpreter + " main.py --port " + std::to_string(port));
    if (warning) held->push_back(*warning);
  }
  // Counts the streams that are done, up to 2. It is shared because the detached threads can
  // outlive this call.
  auto finished = std::make_shared<std::atomic<int>>(0);
  platform::UniqueFd streams[2] = {child->take_stdout(), child->take_stderr()};
  for (auto& fd : streams) {
    if (!fd.valid()) {
      // A stream that is missing counts as done at once, or a wait for 2 could not be met.
      ++*finished;
      continue;
    }
    // The thread owns the descriptor and its own copy of ring; the inner lambda refers to that
    // copy, which lives as long as the pump runs.
    std::thread([fd = std::move(fd), ring, finished]() {
      core::comfy_output_pump(fd.get(), [&ring](const std::string& line) { push_comfy_output_line(ring, line); },
                              finished);
    }).detach();
  }
  return LaunchedComfy{std::move(*child), finished};
}

ComfyReply start_comfyui_process(comfy::ComfyMembers state) {
  std::lock_guard start_hold(comfyui_start_lock());
  std::string host = state.comfyui_host.snapshot();
  if (!net::is_local_host(host)) {
    return nlohmann::ordered_json{
        {"status", "remote"}, {"host", host}, {"message", "Remote ComfyUI \u2014 manage the Python process on the server itself"}};
  }
  uint16_t port = state.comfyui_port.snapshot();
  // Asked before any folder or interpreter is looked for: a port that answers ends the start here.
  // "adoptable" tells whether a matching process was found that Stop could end.
  if (comfy_port_answers(port)) {
    auto orphan = find_comfy_orphan_pid(port);
    if (orphan) {
      say("[ComfyUI] Already running on port " + std::to_string(port) + " \u2014 orphan of an earlier session (pid " +
          std::to_string(*orphan) + "); Stop can adopt it");
      core::log::info(kTarget, "comfyui orphan found on start", {{"pid", *orphan}, {"port", port}});
    }
    return nlohmann::ordered_json{{"status", "already_running"}, {"adoptable", orphan.has_value()}};
  }
  {
    auto held = state.comfyui_child.lock();
    if (*held) {
      auto ended = (*held)->try_wait();
      // The query worked and reports no exit: the child is alive but its port does not answer yet,
      // so no second one is spawned. If it has ended, or the query failed, the old handle is
      // dropped and the start goes on.
      if (ended && !*ended) return nlohmann::ordered_json{{"status", "starting"}};
      held->reset();
    }
  }
  std::optional<fs::path> folder;
  // A path already in the state is taken without searching again. A path found by the search is
  // stored, which spares the next start the walk through HOME.
  if (auto known = state.comfyui_path->snapshot()) folder = fs::path(*known);
  if (!folder) folder = find_comfyui_path();
  if (!folder) return core::fail(core::ErrorKind::kNotFound, "ComfyUI not found");
  state.comfyui_path->set(folder->string());

  std::string interpreter;
  // Becomes false only when a Python of this machine is used, and then adds the hint about Repair
  // environment to the early exit text.
  bool own = true;
  auto refuse = [&](std::string text) -> ComfyReply {
    core::log::error(kTarget, "comfyui start refused: " + text, {{"comfyui", folder->string()}});
    return core::fail(core::ErrorKind::kUnavailable, std::move(text));
  };
  // The order is the preference: the portable Python, then the folder's own venv, then a Python of
  // this machine that holds PyTorch.
  auto portable = portable_python_for(*folder);
  auto venv = python::find_venv_python(*folder);
  if (portable) {
    interpreter = portable->string();
    say("[ComfyUI] Using bundled portable Python: " + interpreter);
  } else if (venv.kind == python::VenvPython::Kind::kFound) {
    interpreter = venv.interpreter.string();
    say("[ComfyUI] Using ComfyUI venv Python: " + interpreter);
  } else if (venv.kind == python::VenvPython::Kind::kMissingInterpreter) {
    // A venv whose interpreter is missing stops the start. It does not fall through to a Python of
    // this machine, so the user learns that the environment is broken.
    return refuse(comfy_missing_python_text(venv.env_dir, venv.interpreter));
  } else {
    auto picked = pick_comfyui_python(*folder, state.python_path->snapshot());
    if (!picked) {
      return refuse("ComfyUI at " + folder->string() +
                    " has no environment of its own, and none of the Python installations Velto AI found on this "
                    "machine has PyTorch. Press \"Repair environment\" in Settings, AI Backends: Velto AI builds "
                    "ComfyUI its own environment (with Velto AI's own Python 3.12 if no Python here fits) and leaves "
                    "models and custom nodes untouched.");
    }
    interpreter = *picked;
    own = false;
    say("[ComfyUI] No venv here, using the Python that holds torch: " + interpreter);
  }

  say("[ComfyUI] Starting from: " + folder->string() + " on port " + std::to_string(port));
  core::log::info(kTarget, "comfyui start", {{"port", port}});

  std::vector<std::string> args = comfy_fixed_args(port);
  // Needs the chosen interpreter, so it can only come after the choice above. If the plan asks for
  // the CPU, Flash Attention is not considered.
  AccelPlan plan = plan_comfy_acceleration(state, interpreter);
  if (plan.gpu_warning) say("[ComfyUI] " + *plan.gpu_warning);
  if (plan.use_cpu) {
    args.push_back("--cpu");
    if (plan.cpu_reason) say("[ComfyUI] " + *plan.cpu_reason);
  } else if (plan.use_flash_attention) {
    args.push_back("--use-flash-attention");
    say("[ComfyUI] flash-attn detected in " + interpreter + " \u2014 enabling Flash Attention");
  }
  if (auto extra = engine::sync_extra_model_paths()) {
    args.push_back("--extra-model-paths-config");
    args.push_back(extra->string());
    say("[ComfyUI] Extra model paths: " + extra->string());
  }
  if (auto user = comfy_user_path_args(read_comfy_user_paths(std::filesystem::path(*folder).string())); !user.empty()) {
    std::string joined;
    for (const auto& word : user) joined += (joined.empty() ? "" : " ") + word;
    say("[ComfyUI] From the start script: " + joined);
    args.insert(args.end(), user.begin(), user.end());
  }

  auto launched = launch_comfy_child(state, interpreter, *folder, args, port, plan.gpu_warning);
  if (!launched) {
    std::string why = core::error_text(launched.error());
    core::log::error(kTarget, "comfyui start failed", {{"error", why}, {"python", interpreter}});
    return std::unexpected(
        launched.error().with_context("Failed to start ComfyUI (python=" + interpreter + "): " + why,
                                      launched.error().kind));
  }
  auto& child = launched->child;

  auto watch = std::chrono::milliseconds(g_start_watch_ms.load());
  auto step = std::chrono::milliseconds(200);
  // 2000 ms in steps of 200 gives 11 checks with 10 sleeps between them. A watch shorter than 200
  // ms gives a single check and no sleep.
  int checks = static_cast<int>(watch / step) + 1;
  for (int i = 0; i < checks; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::min(step, watch));
    auto ended = child.try_wait();
    // If the state of the child cannot be read, the watch ends and the child is treated as
    // started.
    if (!ended) break;
    if (*ended) {
      // The exit can be seen before the threads have read the last output. Waiting up to 500 ms
      // for both streams gets the closing lines, often the actual error, into the snapshot.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (launched->finished->load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      auto lines = comfy_output_snapshot(state.comfy_output_ring).value_or(std::vector<std::string>{});
      core::log::error(kTarget, "comfyui exited during startup", {{"python", interpreter}});
      clear_start_instant(state);
      return core::fail(core::ErrorKind::kOther,
                        comfy_early_exit_text(interpreter, (*ended)->code_or_signal(), lines, own));
    }
  }
  *state.comfyui_child.lock() = std::move(child);
  // Reached only when the watch saw no exit. "started" means that the process was alive, not that
  // its port answers yet.
  state.comfyui_started_at.set(std::chrono::system_clock::now());
  say("[ComfyUI] Started");
  core::log::info(kTarget, "comfyui started");
  return nlohmann::ordered_json{{"status", "started"}, {"path", folder->string()}};
}

nlohmann::ordered_json stop_comfyui_process(comfy::ComfyMembers state) {
  {
    auto held = state.comfyui_child.lock();
    // Comes before the host check, so a child of this app can still be stopped after the host
    // setting was changed to a remote one.
    if (*held) {
      uint32_t pid = (*held)->id();
      process::kill_pid_tree(pid);
      auto ended = (*held)->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait));
      // No exit within the wait is only logged. The handle is dropped and the answer is "stopped"
      // in either case.
      if (!ended || !*ended) {
        core::log::warn(kTarget, "comfyui did not end after the kill; leaving it to the reaper", {{"pid", pid}});
      }
      held->reset();
      clear_start_instant(state);
      say("[ComfyUI] Stopped");
      core::log::info(kTarget, "comfyui stopped", {{"pid", pid}});
      return {{"status", "stopped"}};
    }
  }
  std::string host = state.comfyui_host.snapshot();
  if (!net::is_local_host(host)) {
    return {{"status", "remote"}, {"host", host}, {"message", "ComfyUI runs on another host \u2014 stop it on that machine."}};
  }
  uint16_t port = state.comfyui_port.snapshot();
  // With a silent port the process table is not searched, so a ComfyUI that is still loading and
  // is not held as a child is reported as "not_running".
  if (!comfy_port_answers(port)) return {{"status", "not_running"}};
  // The pid is looked up afresh and not taken from an earlier start, since pids are reused.
  if (auto orphan = find_comfy_orphan_pid(port)) {
    say("[ComfyUI] Adopting orphan pid " + std::to_string(*orphan) + " on port " + std::to_string(port) +
        " and stopping it");
    core::log::info(kTarget, "comfyui orphan adopted and stopped", {{"pid", *orphan}, {"port", port}});
    process::kill_pid_tree(*orphan);
    clear_start_instant(state);
    return {{"status", "stopped"}, {"adopted", true}, {"pid", *orphan}};
  }
  // The port answers, but no process matched on command line and owner, so nothing is killed.
  say("[ComfyUI] Port " + std::to_string(port) + " is served by a ComfyUI this app did not start");
  return {{"status", "not_ours"},
          {"port", port},
          {"message", "A ComfyUI this app did not start is serving that port. Stop it where you started it."}};
}

}  // namespace velto::comfy
