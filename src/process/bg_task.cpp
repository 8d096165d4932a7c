#include "process/bg_task.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/random_id.h"
#include "core/text.h"
#include "core/chat_folder.h"
#include "process/error_words.h"
#include "process/job_group.h"
#include "core/lossy_utf8.h"
#include "process/now_unix_secs.h"
#include "process/shell_invocation.h"
#include "process/spawn.h"
#include "process/task_args.h"
#include "process/tree_kill.h"

namespace velto::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = core::Result<nlohmann::ordered_json>;
using core::ErrorKind;

constexpr auto kRunnerPoll = 50ms;

BgTaskRegistry& registry() { return bg_task_registry(); }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void start_tail_reader(std::shared_ptr<BgTask> task, std::shared_ptr<KillSignal> signal,
                       platform::UniqueFd pipe) {
  std::thread([task = std::move(task), signal = std::move(signal), fd = std::move(pipe)] {
    char chunk[4096];
    while (fd) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        std::lock_guard hold(task->mutex);
        append_output_tail(task->tail, std::string_view(chunk, static_cast<size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    {
      std::lock_guard hold(signal->mutex);
      ++signal->readers_done;
    }
    signal->bell.notify_all();
  }).detach();
}

// Watches one task's child until it ends or a stop arrives, then waits for
// the readers and records the end. A stop that arrives after the shell ended,
// while something it started still holds the output pipes, kills the shell's
// process group, so a reported stop always stopped something.
void bg_task_runner(std::shared_ptr<BgTask> task, ChildHandle child,
                    std::shared_ptr<KillSignal> signal) {
  start_tail_reader(task, signal, child.take_stdout());
  start_tail_reader(task, signal, child.take_stderr());
  const uint32_t group = child.id();
  std::optional<int32_t> exit_code;
  bool cancelled = false;

  for (;;) {
    bool stop = false;
    {
      std::unique_lock lock(signal->mutex);
      stop = signal->bell.wait_for(lock, kRunnerPoll, [&] { return signal->sent; });
    }
    if (stop) {
      std::optional<uint32_t> pid;
      {
        std::lock_guard hold(task->mutex);
        pid = std::exchange(task->pid, std::nullopt);
      }
      if (pid) kill_pid_tree(*pid);
      (void)child.kill();
      (void)child.wait();
      cancelled = true;
      break;
    }
    std::lock_guard hold(task->mutex);
    auto status = child.try_wait();
    if (!status) {
      task->pid.reset();
      break;
    }
    if (*status) {
      task->pid.reset();
      exit_code = (*status)->code_or_signal();
      break;
    }
  }

  {
    std::unique_lock lock(signal->mutex);
    for (;;) {
      signal->bell.wait(lock, [&] { return signal->readers_done >= 2 || (signal->sent && !cancelled); });
      if (signal->readers_done >= 2) break;
      lock.unlock();
      kill_process_group(group);
      cancelled = true;
      exit_code.reset();
      lock.lock();
    }
  }

  std::lock_guard hold(task->mutex);
  task->exit_code = exit_code;
  task->cancelled = cancelled;
  task->running = false;
  task->finished_at = now_unix_secs();
  task->output_tail = output_tail_text(task->tail);
  task->kill_handle.reset();
  task->pid.reset();
}

}  // namespace

BgTaskRegistry& bg_task_registry() {
  static BgTaskRegistry* instance = new BgTaskRegistry();  // runners may outlive statics
  return *instance;
}

nlohmann::ordered_json BgTask::to_json() const {
  auto optional_value = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  return nlohmann::ordered_json{{"id", id},
                                {"command", command},
                                {"cwd", optional_value(cwd)},
                                {"started_at", started_at},
                                {"finished_at", optional_value(finished_at)},
                                {"exit_code", optional_value(exit_code)},
                                {"running", running},
                                {"cancelled", cancelled},
                                {"output_tail", output_tail}};
}

void append_output_tail(std::string& tail, std::string_view chunk) {
  tail.append(chunk);
  if (tail.size() > kOutputTailLimit) tail.erase(0, tail.size() - kOutputTailLimit);
}

std::string output_tail_text(std::string_view tail) { return lossy_utf8(tail); }

std::shared_ptr<BgTask> find_bg_task(const std::string& id) {
  std::lock_guard hold(registry().mutex);
  for (const auto& task : registry().tasks) {
    std::lock_guard task_hold(task->mutex);
    if (task->id == id) return task;
  }
  return nullptr;
}

Reply shell_task_start(const nlohmann::json& args) {
  const StartArgs start = TRY(read_start_args(args));
  if (core::trim(start.command).empty()) return core::fail(ErrorKind::kInvalidArgument, "command is empty");

  std::optional<fs::path> folder;
  if (start.cwd) {
    if (!is_folder(*start.cwd)) return core::fail(ErrorKind::kNotFound, "cwd does not exist: " + *start.cwd);
    folder = fs::path(*start.cwd);
  } else {
    fs::path chat_dir = files::chat_working_dir(start.chat_id, start.working_directory);
    if (is_folder(chat_dir)) folder = chat_dir;
  }

  ShellInvocation invocation = shell_invocation(start.shell.value_or(kDefaultShell), start.command);
  ChildCommand command(invocation.program);
  command.args = invocation.args;
  command.cwd = folder;
  command.stdin_mode = Stdio::kNull;
  command.stdout_mode = Stdio::kPipe;
  command.stderr_mode = Stdio::kPipe;
  auto child = spawn_child(command);
  if (!child) {
    return std::unexpected(prefixed_error("spawn " + invocation.program + ": ", child.error()));
  }
  assign_to_job_object(child->id());

  auto task = std::make_shared<BgTask>();
  auto signal = std::make_shared<KillSignal>();
  task->id = core::new_uuid_v4();
  task->command = start.command;
  if (folder) task->cwd = lossy_utf8(folder->string());
  task->started_at = now_unix_secs();
  task->tail.reserve(8192);
  task->kill_handle = signal;
  task->pid = child->id();
  {
    std::lock_guard hold(registry().mutex);
    auto& tasks = registry().tasks;
    if (tasks.size() >= kTaskRegistryLimit) {
      for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        std::lock_guard task_hold((*it)->mutex);
        if (!(*it)->running) {
          tasks.erase(it);
          break;
        }
      }
    }
    tasks.push_back(task);
  }
  std::string id = task->id;
  std::thread(bg_task_runner, std::move(task), std::move(*child), std::move(signal)).detach();
  return nlohmann::ordered_json{{"id", id}};
}

Reply shell_task_status(const nlohmann::json& args) {
  const std::string id = TRY(read_id_args(args));
  auto task = find_bg_task(id);
  if (!task) return core::fail(ErrorKind::kNotFound, "task not found: " + id);
  std::lock_guard hold(task->mutex);
  task->output_tail = output_tail_text(task->tail);
  return task->to_json();
}

Reply shell_task_list(const nlohmann::json&) {
  std::vector<nlohmann::ordered_json> copies;
  {
    std::lock_guard hold(registry().mutex);
    for (const auto& task : registry().tasks) {
      std::lock_guard task_hold(task->mutex);
      copies.push_back(task->to_json());
    }
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) list.push_back(std::move(*it));
  return nlohmann::ordered_json{{"tasks", std::move(list)}};
}

Reply shell_task_kill(const nlohmann::json& args) {
  const std::string id = TRY(read_id_args(args));
  auto task = find_bg_task(id);
  if (!task) return core::fail(ErrorKind::kNotFound, "task not found: " + id);
  std::shared_ptr<KillSignal> signal;
  {
    std::lock_guard hold(task->mutex);
    signal = std::move(task->kill_handle);
    task->kill_handle.reset();
  }
  if (!signal) {
    return nlohmann::ordered_json{{"ok", true}, {"cancelled", false}, {"reason", "already finished"}};
  }
  signal->send();
  return nlohmann::ordered_json{{"ok", true}, {"cancelled", true}};
}

}  // namespace velto::process
