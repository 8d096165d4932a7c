#include "python/pip_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"
#include "process/output_pumps.h"
#include "process/process_table.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/pip_output_text.h"
#include "python/pip_report.h"
#include "python/python_command.h"

namespace velto::python {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollEvery{200};
constexpr uint32_t kFirstWaitSeconds = 10;
constexpr uint32_t kLongestWaitSeconds = 180;

constexpr std::string_view kTransientMarkers[] = {
    "403 ", "502 ", "503 ", "504 ", "429 ", "sslerror", "ssl: ", "readtimeouterror", "connecttimeouterror",
    "connectiontimeouterror", "connectionerror", "connectionreseterror", "connection reset", "connection aborted",
    "connection refused", "incompleteread", "temporary failure", "network is unreachable", "could not fetch",
    "read timed out", "eof occurred in violation of protocol", "max retries exceeded"};

// What one attempt's two readers share with its watch loop.
struct AttemptShare {
  std::atomic<uint64_t> announced{0};
  std::atomic<uint64_t> floor{0};
  std::mutex output_lock;
  std::string output;
};

bool pip_cancelled(const core::SharedFlag& cancel) { return cancel && cancel->load(); }

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The next line of the stream without its line end, decoded; false at the end.
bool next_line(core::LineReader& reader, std::string& line) {
  std::string raw;
  if (!reader.next(raw)) return false;
  if (raw.ends_with('\n')) raw.pop_back();
  if (raw.ends_with('\r')) raw.pop_back();
  line = process::lossy_utf8(raw);
  return true;
}

void stdout_reader(platform::UniqueFd fd, std::shared_ptr<AttemptShare> share,
                   core::SharedGuarded<core::InstallStatus> status) {
  if (!fd.valid()) return;
  core::LineReader reader(fd.get());
  for (std::string line; next_line(reader, line);) {
    std::string text(core::trim(core::explain_win_errors(line)));
    if (text.empty()) continue;
    if (auto size = pip_line_size(text)) {
      uint64_t total = share->announced.load();
      share->floor.store(total);
      share->announced.store(saturating_add(total, *size));
    } else if (text.starts_with("Installing collected packages")) {
      share->floor.store(share->announced.load());
    }
    append_job_log_line(*status, text);
  }
}

void stderr_reader(platform::UniqueFd fd, std::shared_ptr<AttemptShare> share,
                   core::SharedGuarded<core::InstallStatus> status) {
  if (!fd.valid()) return;
  core::LineReader reader(fd.get());
  for (std::string line; next_line(reader, line);) {
    std::string text = core::explain_win_errors(line);
    {
      std::lock_guard hold(share->output_lock);
      share->output += text;
      share->output += '\n';
    }
    std::string_view trimmed = core::trim(text);
    if (!trimmed.empty()) append_job_log_line(*status, trimmed);
  }
}

// The progress figure from the I/O counters of pip and everything it started.
class ProgressEstimate {
 public:
  void update(uint32_t pid, const AttemptShare& share, core::Guarded<core::InstallStatus>& status) {
    auto own = process::process_io_total(pid);
    if (!own) return;
    uint64_t io = *own;
    for (uint32_t descendant : process::descendant_pids_from_table(pid, process::process_parent_table())) {
      io = saturating_add(io, process::process_io_total(descendant).value_or(0));
    }
    auto now = Clock::now();
    if (!baseline_) baseline_ = std::make_pair(io, now);
    uint64_t delta = io > baseline_->first ? io - baseline_->first : 0;
    uint64_t total = share.announced.load();
    uint64_t estimate = std::max(delta, share.floor.load());
    estimate = std::min(estimate, total);
    estimate = std::max(estimate, previous_);
    previous_ = estimate;
    double elapsed = std::chrono::duration<double>(now - baseline_->second).count();
    auto record = status.lock();
    record->download_progress = estimate;
    record->download_total = total;
    record->download_speed = elapsed > 0.5 ? static_cast<double>(estimate) / elapsed : 0.0;
  }

 private:
  std::optional<std::pair<uint64_t, Clock::time_point>> baseline_;
  uint64_t previous_ = 0;
};

bool is_transient(const std::string& lowered) {
  return std::any_of(std::begin(kTransientMarkers), std::end(kTransientMarkers),
                     [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

// One pip run: the exit code, or the failure that ended it early.
std::expected<int, PipFailure> run_attempt(const std::vector<std::string>& args, std::string_view python,
                                           const PipJob& job, std::string& captured) {
  {
    auto record = job.status->lock();
    record->download_progress = 0;
    record->download_total = 0;
    record->download_speed = 0;
  }
  auto share = std::make_shared<AttemptShare>();
  auto command = python_command_str(python);
  for (const auto& argument : args) command.arg(argument);
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) {
    return std::unexpected(
        install_step_result("Could not start pip (" + core::error_text(child.error()) + "). Is Python on PATH?", false));
  }
  process::InstallerChildGuard registered(job.installers, child->id());
  std::thread out(stdout_reader, child->take_stdout(), share, job.status);
  std::thread err(stderr_reader, child->take_stderr(), share, job.status);
  auto join_readers = [&] {
    out.join();
    err.join();
  };
  ProgressEstimate progress;
  int exit_code = 0;
  for (int pass = 1;; ++pass) {
    if (pip_cancelled(job.cancel)) {
      process::kill_pid_tree(child->id());
      (void)child->kill();
      (void)child->wait();
      join_readers();
      return std::unexpected(install_step_result("cancelled", true));
    }
    auto ended = child->try_wait();
    if (!ended) {
      process::kill_child_tree(*child);
      join_readers();
      return std::unexpected(install_step_result("pip wait failed: " + core::error_text(ended.error()), true));
    }
    if (*ended) {
      exit_code = (*ended)->success() ? 0 : (*ended)->code_or_signal();
      break;
    }
    if (pass % 5 == 0 && share->announced.load() > 0) progress.update(child->id(), *share, *job.status);
    std::this_thread::sleep_for(kPollEvery);
  }
  join_readers();
  {
    // A run shorter than one estimate pass has published no total yet: the
    // announced one stands in, so a finished download never reads 0 of 0.
    auto record = job.status->lock();
    if (exit_code == 0 && record->download_total == 0) record->download_total = share->announced.load();
    if (exit_code == 0 && record->download_total > 0) record->download_progress = record->download_total;
    record->download_speed = 0;
  }
  std::lock_guard hold(share->output_lock);
  captured = share->output;
  return exit_code;
}

}  // namespace

void sleep_one_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

void append_job_log_line(core::Guarded<core::InstallStatus>& status, std::string_view text) {
  status.lock()->logs.emplace_back(text);
}

std::expected<void, PipFailure> run_pip(const std::vector<std::string>& args, std::string_view python,
                                        uint32_t attempts, const PipJob& job) {
  const uint32_t last = std::max<uint32_t>(attempts, 1);
  uint32_t wait = kFirstWaitSeconds;
  bool ssl_rechecked = false;
  std::string output;
  auto exhausted = [&] {
    return PipFailure{"Exhausted " + std::to_string(attempts) + " retry attempts for transient network errors.\n\n" +
                          handle_pip_ssl_failure(output, python),
                      output, true};
  };
  for (uint32_t n = 1;; ++n) {
    if (pip_cancelled(job.cancel)) return std::unexpected(install_step_result("cancelled", false));
    if (n > 1) {
      append_job_log_line(*job.status, "Transient network error, retry " + std::to_string(n) + "/" +
                                           std::to_string(attempts) + " after " + std::to_string(wait) +
                                           "s wait...");
      for (uint32_t second = 0; second < wait; ++second) {
        if (pip_cancelled(job.cancel)) return std::unexpected(install_step_result("cancelled", false));
        job.sleep_second();
      }
      wait = std::min(wait * 3, kLongestWaitSeconds);
    }
    output.clear();
    auto exit_code = run_attempt(args, python, job, output);
    if (!exit_code) return std::unexpected(exit_code.error());
    if (*exit_code == 0) return {};
    if (is_transient(core::to_lower_ascii(output))) {
      if (n < last) continue;
      return std::unexpected(exhausted());
    }
    if (!ssl_rechecked && classify_pip_output(output) == PipFailureKind::kSslMissing &&
        probe_ssl_import(python).kind == SslProbe::Kind::kImports) {
      append_job_log_line(*job.status,
                          "Python's ssl module failed to load once; the environment checks out clean, retrying now...");
      ssl_rechecked = true;
      if (n < last) continue;
      return std::unexpected(exhausted());
    }
    return std::unexpected(PipFailure{handle_pip_ssl_failure(output, python), output, true});
  }
}

std::expected<void, std::string> pip_install(const std::vector<std::string>& args, std::string_view python,
                                             const PipJob& job) {
  auto result = run_pip(args, python, 3, job);
  if (!result) return std::unexpected(result.error().message);
  return {};
}

}  // namespace velto::python
