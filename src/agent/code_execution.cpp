/*
 * Runs a Python snippet as a child process and polls it until it exits, is stopped or passes its
 * time limit, then replies with the captured output. A process-wide table, keyed by trimmed call
 * id and guarded by one mutex, links a run to execute_code_cancel on another thread. The cancel
 * sets a flag and kills the child if its pid is known; the run reads that flag right after storing
 * the pid and again on every poll.
 */
#include "agent/code_execution.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/errors.h"
#include "core/temp_script.h"
#include "core/text.h"
#include "process/job_group.h"
#include "process/output_capture.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/python_command.h"

namespace velto::agent {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kGraceAfterExit = std::chrono::milliseconds(500);
constexpr auto kGraceAfterKill = std::chrono::milliseconds(200);

// Either side may create the entry: pid stays empty until the child has started, and cancelled can
// be set before that.
struct CodeRun {
  std::optional<uint32_t> pid;
  bool cancelled = false;
};

struct CodeRuns {
  std::mutex mutex;
  std::unordered_map<std::string, CodeRun> entries;
};

CodeRuns& code_runs() {
  static CodeRuns runs;
  return runs;
}

// A run without a key cannot be stopped by id; " a " and "a" name the same run.
std::optional<std::string> run_key(const std::optional<std::string>& call_id) {
  if (!call_id) return std::nullopt;
  std::string key(core::trim(*call_id));
  if (key.empty()) return std::nullopt;
  return key;
}

// Registers the key for the run's life and removes it on every ending.
class Registration {
 public:
  explicit Registration(std::optional<std::string> key) : key_(std::move(key)) {
    if (!key_) return;
    std::lock_guard hold(code_runs().mutex);
    // Keeps an entry that an earlier cancel left under this id, so its flag still reaches the run.
    code_runs().entries.try_emplace(*key_);
  }
  ~Registration() {
    if (!key_) return;
    std::lock_guard hold(code_runs().mutex);
    code_runs().entries.erase(*key_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Stores the child's pid; answers whether a stop came first.
  bool record_pid(uint32_t pid) {
    if (!key_) return false;
    // Storing the pid and reading the flag under one lock leaves no gap: a cancel either came
    // before and is answered here, or comes later and finds the pid.
    std::lock_guard hold(code_runs().mutex);
    auto& entry = code_runs().entries[*key_];
    entry.pid = pid;
    return entry.cancelled;
  }
  bool cancelled() const {
    if (!key_) return false;
    std::lock_guard hold(code_runs().mutex);
    auto it = code_runs().entries.find(*key_);
    return it != code_runs().entries.end() && it->second.cancelled;
  }

 private:
  std::optional<std::string> key_;
};

// Keeps the error's kind, so callers can still tell failures apart; only the text gains the
// prefix.
core::Error prefixed(std::string_view prefix, const core::Error& error) {
  return core::Error::make(error.kind, std::string(prefix) + core::error_text(error));
}

void stop_child(process::ChildHandle& child) { process::kill_child_tree(child); }

nlohmann::ordered_json cancelled_reply(std::string stdout_text) {
  return nlohmann::ordered_json{{"stdout", std::move(stdout_text)},
                                {"stderr", "Cancelled: the user stopped the run."},
                                {"exitCode", -1},
                                {"timedOut", false},
                                {"cancelled", true}};
}

}  // namespace

core::Result<nlohmann::ordered_json> execute_code_blocking(const WorkspaceOverrides& overrides,
                                                           const core::SharedGuarded<std::string>& python_path,
                                                           const CodeRunArgs& args) {
  // The timeout message shows limit_ms as given, while the comparison uses the capped limit: 2^40
  // ms is about 1.1e18 ns, below the 9.2e18 a signed 64-bit count holds.
  const uint64_t limit_ms = args.timeout.value_or(kDefaultCodeTimeoutMs);
  // Far beyond any real limit, and small enough for nanosecond arithmetic.
  const auto limit = std::chrono::milliseconds(std::min<uint64_t>(limit_ms, 1ULL << 40));
  // Registered before any set-up work, so a stop that arrives during it is remembered; the
  // destructor removes the entry on every return.
  Registration registration(run_key(args.call_id));

  auto script = core::write_temp_script("kh-agent-code-", "agent-code.py", args.code);
  if (!script) return std::unexpected(std::move(script).error());

  std::filesystem::path folder;
  // A blank working directory counts as none and falls back to the chat's workspace.
  if (args.working_directory && !core::trim(*args.working_directory).empty()) {
    folder = std::string(core::trim(*args.working_directory));
  } else {
    folder = chat_workspace_dir(overrides, args.chat_id);
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  const std::string interpreter = python_path->snapshot();
  if (interpreter.empty()) {
    return core::fail(core::ErrorKind::kUnavailable,
                      "Python is not installed — agent code execution requires Python. Install it from "
                      "Settings → ComfyUI → Install Python first.");
  }
  process::ChildCommand command = python::python_command_str(interpreter);
  command.arg(script->file().string());
  command.cwd = folder;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto spawned = process::spawn_child(command);
  if (!spawned) return std::unexpected(prefixed("Spawn Python: ", spawned.error()));
  process::ChildHandle child = std::move(*spawned);
  // A snippet never outlives the program.
  process::assign_to_job_object(child.id());

  const bool stopped_before_start = registration.record_pid(child.id());
  process::CaptureReader out = process::spawn_output_reader(child.take_stdout());
  process::CaptureReader err = process::spawn_output_reader(child.take_stderr());
  // The tree is killed first so that its pipe ends close and the readers can finish; the wait for
  // them is bounded either way.
  auto cancel_ending = [&] {
    stop_child(child);
    process::wait_flag_until(out.done, err.done, kGraceAfterKill);
    return cancelled_reply(process::take_child_output(*out.capture));
  };
  // The cancel that came first had no pid to kill, so the run has to end its own child.
  if (stopped_before_start) return cancel_ending();

  // The clock starts after the spawn, so set-up time does not count towards the limit.
  const auto started = Clock::now();
  for (;;) {
    // Checked before the exit status, so a child killed by execute_code_cancel is reported as
    // cancelled and not as an ordinary exit.
    if (registration.cancelled()) return cancel_ending();
    auto status = child.try_wait();
    if (!status) return std::unexpected(prefixed("Wait error: ", status.error()));
    if (*status) {
      // Output may still be in the pipes after the exit, and a surviving grandchild can hold them
      // open, hence a short bounded wait.
      process::wait_flag_until(out.done, err.done, kGraceAfterExit);
      return nlohmann::ordered_json{{"stdout", process::take_child_output(*out.capture)},
                                    {"stderr", process::take_child_output(*err.capture)},
                                    {"exitCode", (*status)->code_or_signal()},
                                    {"timedOut", false}};
    }
    // Noticed only once per poll, so a run can pass its limit by about 50 ms.
    if (Clock::now() - started > limit) {
      stop_child(child);
      process::wait_flag_until(out.done, err.done, kGraceAfterKill);
      std::string stderr_text = process::take_child_output(*err.capture);
      if (!stderr_text.empty()) stderr_text += "\n";
      stderr_text += "Execution timed out after " + std::to_string(limit_ms) + "ms";
      return nlohmann::ordered_json{{"stdout", process::take_child_output(*out.capture)},
                                    {"stderr", std::move(stderr_text)},
                                    {"exitCode", -1},
                                    {"timedOut", true}};
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool execute_code_cancel(const std::string& call_id) {
  // Trimmed, as the run registers it; a blank id names no run.
  const auto key = run_key(call_id);
  if (!key) return false;
  std::optional<uint32_t> pid;
  {
    std::lock_guard hold(code_runs().mutex);
    // Creates the entry when the run has not registered yet, which leaves the flag waiting for it.
    auto& entry = code_runs().entries[*key];
    entry.cancelled = true;
    pid = entry.pid;
  }
  if (!pid) return false;
  // Killed after the lock is released, so polling runs are not held up meanwhile.
  process::kill_pid_tree(*pid);
  return true;
}

}  // namespace velto::agent
