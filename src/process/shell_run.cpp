#include "process/shell_run.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/paths.h"
#include "core/text.h"
#include "core/chat_folder.h"
#include "process/child_run.h"
#include "process/error_words.h"
#include "process/output_capture.h"
#include "process/shell_invocation.h"
#include "process/spawn.h"
#include "process/stdin_writer.h"
#include "process/tree_kill.h"

namespace velto::process {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kEarlyCancelLifetime = 60s;
constexpr auto kPollInterval = 50ms;
constexpr auto kGraceAfterKill = 200ms;
constexpr auto kGraceAfterExit = 500ms;

struct ShellRunEntry {
  std::optional<uint32_t> pid;
  Clock::time_point registered_at;
  bool cancelled = false;
};

struct ShellRuns {
  std::mutex mutex;
  std::unordered_map<std::string, ShellRunEntry> entries;
};

ShellRuns& shell_runs() {
  static ShellRuns* runs = new ShellRuns();
  return *runs;
}

// Removes the key's entry when the run ends, whatever way it ends.
struct Registration {
  std::optional<std::string> key;
  ~Registration() {
    if (!key) return;
    std::lock_guard hold(shell_runs().mutex);
    shell_runs().entries.erase(*key);
  }
};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// "cwd" when it is a folder, else the trimmed "workingDirectory", else the
// chat's folder in the agent workspace (created when missing).
fs::path choose_folder(const ShellRunArgs& args) {
  if (args.cwd && is_folder(*args.cwd)) return *args.cwd;
  if (args.working_directory) {
    std::string_view trimmed = core::trim(*args.working_directory);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  fs::path folder =
      core::agent_workspace_dir() / files::safe_folder_name(args.chat_id.value_or("default"));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

int reply_exit_code(const ExitStatus& status) { return status.code_or_signal(); }

void stop_child(ChildHandle& child) {
  kill_pid_tree(child.id());
  (void)child.kill();
  (void)child.wait();
}

bool cancelled_now(const std::optional<std::string>& key) {
  if (!key) return false;
  std::lock_guard hold(shell_runs().mutex);
  auto it = shell_runs().entries.find(*key);
  return it != shell_runs().entries.end() && it->second.cancelled;
}

}  // namespace

core::Result<nlohmann::ordered_json> run_shell_execute(const ShellRunArgs& args) {
  // 1. Registration under the trimmed call id.
  Registration registration;
  if (args.call_id) {
    std::string_view trimmed = core::trim(*args.call_id);
    if (!trimmed.empty()) registration.key = std::string(trimmed);
  }
  if (registration.key) {
    std::lock_guard hold(shell_runs().mutex);
    auto now = Clock::now();
    std::erase_if(shell_runs().entries, [&](const auto& item) {
      return !item.second.pid && now - item.second.registered_at >= kEarlyCancelLifetime;
    });
    shell_runs().entries.try_emplace(*registration.key, ShellRunEntry{std::nullopt, now, false});
  }
  // 2-5. The child.
  const uint64_t limit_ms = args.timeout.value_or(kDefaultShellTimeoutMs);
  // Far beyond any real limit, and small enough for nanosecond arithmetic.
  const auto limit = std::chrono::milliseconds(std::min<uint64_t>(limit_ms, 1ull << 40));
  ShellInvocation invocation = shell_invocation(args.shell.value_or(kDefaultShell), args.command);
  ChildCommand command(invocation.program);
  command.args = invocation.args;
  if (args.args) command.args.insert(command.args.end(), args.args->begin(), args.args->end());
  command.stdin_mode = args.stdin_text ? Stdio::kPipe : Stdio::kNull;
  command.stdout_mode = Stdio::kPipe;
  command.stderr_mode = Stdio::kPipe;
  fs::path folder = choose_folder(args);
  if (is_folder(folder)) command.cwd = folder;
  // The shell starts and its id goes in under one hold of the registry, so a
  // stop that comes once the shell runs always finds it (and is not taken
  // for one that came before the start).
  std::unique_lock starting(shell_runs().mutex, std::defer_lock);
  if (registration.key) starting.lock();
  auto spawned = spawn_child(command);
  if (!spawned) return std::unexpected(prefixed_error("Spawn shell: ", spawned.error()));
  ChildHandle child = std::move(*spawned);

  // 6. A stop that came before the start.
  if (registration.key) {
    auto& entry = shell_runs().entries[*registration.key];
    entry.pid = child.id();
    bool stop_now = entry.cancelled;
    starting.unlock();
    if (stop_now) {
      stop_child(child);
      return cancelled_run_result("");
    }
  }
  // 7-8. Writer and readers.
  if (args.stdin_text) write_stdin_in_background(child.take_stdin(), *args.stdin_text);
  CaptureReader out = spawn_output_reader(child.take_stdout());
  CaptureReader err = spawn_output_reader(child.take_stderr());

  // 9. Watch the run.
  const auto started = Clock::now();
  for (;;) {
    if (cancelled_now(registration.key)) {
      stop_child(child);
      wait_flag_until(out.done, err.done, kGraceAfterKill);
      return cancelled_run_result(take_child_output(*out.capture));
    }
    auto status = child.try_wait();
    if (!status) return std::unexpected(prefixed_error("Wait error: ", status.error()));
    if (*status) {
      wait_flag_until(out.done, err.done, kGraceAfterExit);
      return nlohmann::ordered_json{{"stdout", take_child_output(*out.capture)},
                                    {"stderr", take_child_output(*err.capture)},
                                    {"exitCode", reply_exit_code(**status)},
                                    {"timedOut", false}};
    }
    if (Clock::now() - started > limit) {
      stop_child(child);
      wait_flag_until(out.done, err.done, kGraceAfterKill);
      std::string stderr_text = take_child_output(*err.capture);
      if (!stderr_text.empty()) stderr_text += "\n";
      stderr_text += "Execution timed out after " + std::to_string(limit_ms) + "ms";
      return nlohmann::ordered_json{{"stdout", take_child_output(*out.capture)},
                                    {"stderr", stderr_text},
                                    {"exitCode", -1},
                                    {"timedOut", true}};
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool cancel_shell_run(const std::string& call_id) {
  // Looked up trimmed, as the run registers it.
  std::string key(core::trim(call_id));
  if (key.empty()) return false;  // a run without an id cannot be stopped
  std::optional<uint32_t> pid;
  {
    std::lock_guard hold(shell_runs().mutex);
    auto [it, made] =
        shell_runs().entries.try_emplace(key, ShellRunEntry{std::nullopt, Clock::now(), false});
    it->second.cancelled = true;
    pid = it->second.pid;
  }
  if (!pid) return false;
  kill_pid_tree(*pid);
  return true;
}

}  // namespace velto::process
