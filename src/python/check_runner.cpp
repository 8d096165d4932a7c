#include "python/check_runner.h"

#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/pip_runner.h"
#include "python/python_command.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{200};
constexpr std::chrono::milliseconds kReaderGrace{500};

// What the runner and its two readers share; the readers may outlive the run.
struct Shared {
  std::mutex lock;
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  std::atomic<int> finished{0};
  core::SharedGuarded<core::InstallStatus> install_log;
  CheckLineCallback on_line;
};

void read_stream(std::shared_ptr<Shared> shared, platform::UniqueFd fd, bool is_stdout) {
  core::LineReader reader(fd.get());
  std::string raw;
  while (reader.next(raw)) {
    std::string line = core::explain_win_errors(core::trim(process::lossy_utf8(raw)));
    if (line.empty()) continue;
    if (is_stdout && shared->on_line) {
      if (auto progress = shared->on_line(line); progress && shared->install_log) {
        append_job_log_line(*shared->install_log, *progress);
      }
    }
    std::lock_guard guard(shared->lock);
    (is_stdout ? shared->out_lines : shared->err_lines).push_back(std::move(line));
  }
  shared->finished.fetch_add(1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

core::Result<CheckRun> cancelled_run(process::ChildHandle& child) {
  process::kill_pid_tree(child.id());
  (void)child.wait();
  return core::fail(core::ErrorKind::kCancelled, "cancelled");
}

bool is_warning_line(std::string_view line) {
  for (std::string_view marker : {"Warning:", "warning:", "WARNING", "[W ", "warnings.warn"}) {
    if (line.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

core::Result<CheckRun> run_check_child(const std::string& python, const std::vector<std::string>& args,
                                       const std::optional<fs::path>& working_folder,
                                       core::SharedGuarded<core::InstallStatus> install_log,
                                       CheckLineCallback on_line, const std::atomic<bool>& cancel,
                                       std::chrono::milliseconds time_limit) {
  process::ChildCommand command = python_command_str(python);
  command.args = args;
  command.cwd = working_folder;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  const auto started = Clock::now();
  auto spawned = process::spawn_child(command);
  CheckRun run;
  if (!spawned) {
    run.start_error = core::error_text(spawned.error());
    return run;
  }
  process::ChildHandle& child = *spawned;
  auto shared = std::make_shared<Shared>();
  shared->install_log = std::move(install_log);
  shared->on_line = std::move(on_line);
  std::thread(read_stream, shared, child.take_stdout(), true).detach();
  std::thread(read_stream, shared, child.take_stderr(), false).detach();

  const auto deadline = started + time_limit;
  if (cancel.load()) return cancelled_run(child);
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) break;
    if (*ended) {
      run.exited_cleanly = (*ended)->success();
      break;
    }
    if (Clock::now() >= deadline) {
      process::kill_pid_tree(child.id());
      (void)child.wait();
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPoll);
    if (cancel.load()) return cancelled_run(child);
  }
  const auto grace_end = Clock::now() + kReaderGrace;
  while (shared->finished.load() < 2 && Clock::now() < grace_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard guard(shared->lock);
  run.stdout_text = joined(shared->out_lines);
  run.stderr_text = joined(shared->err_lines);
  return run;
}

std::optional<std::string> last_telling_line(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = core::trim(*it);
    while (!line.empty() && line.back() == '\r') line = core::trim(line.substr(0, line.size() - 1));
    if (line.empty() || (line.size() > 5 && line.starts_with("File \"")) ||
        line.starts_with("Traceback (most recent call last)") || line.starts_with("During handling of") ||
        line.starts_with("The above exception")) {
      continue;
    }
    if (!is_warning_line(line) || line.find("Error") != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> telling_output_line(std::string_view stdout_text, std::string_view stderr_text) {
  if (auto line = last_telling_line(stderr_text)) return line;
  return last_telling_line(stdout_text);
}

std::string exit_reason_or_default(const std::optional<std::string>& line) {
  return line ? *line : "it exited without saying why";
}

}  // namespace velto::python
