#include "backends/lmstudio_discovery.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/lossy_utf8.h"
#include "net/probes.h"
#include "net/http_client.h"
#include "process/process_table.h"
#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::backends {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

std::optional<fs::path> from_variable(const char* name, const fs::path& rest) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value) / rest;
}

// The first `lms` on PATH that is an executable file.
std::optional<fs::path> lms_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / "lms";
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// One captured stream: the reader thread appends under the lock and marks
// the end; the runner waits a bounded time for that end.
struct Pump {
  std::mutex mutex;
  std::condition_variable finished;
  std::string bytes;
  bool done = false;
};

std::shared_ptr<Pump> spawn_output_pump(platform::UniqueFd pipe) {
  auto pump = std::make_shared<Pump>();
  if (!pipe) {
    pump->done = true;
    return pump;
  }
  std::thread([pump, fd = std::move(pipe)]() mutable {
    char chunk[4096];
    for (;;) {
      ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::lock_guard<std::mutex> hold(pump->mutex);
      pump->bytes.append(chunk, static_cast<size_t>(got));
    }
    std::lock_guard<std::mutex> hold(pump->mutex);
    pump->done = true;
    pump->finished.notify_all();
  }).detach();
  return pump;
}

std::string collect_pump_output(Pump& pump, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(pump.mutex);
  pump.finished.wait_for(hold, wait, [&] { return pump.done; });
  return process::lossy_utf8(pump.bytes);
}

LmsRunOutcome failed(core::Error error) {
  LmsRunOutcome outcome;
  outcome.kind = LmsRunOutcome::Kind::kFailed;
  outcome.error = std::move(error);
  return outcome;
}

std::optional<std::string> executable_path(uint32_t pid) {
  std::error_code error;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return target.string();
}

}  // namespace

std::optional<fs::path> profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> find_lms_exe() {
  std::vector<fs::path> candidates;
  if (auto home = profile_folder()) candidates.push_back(*home / ".lmstudio" / "bin" / "lms");
  const fs::path webpack = fs::path("resources") / "app" / ".webpack" / "lms";
  if (auto path = from_variable("LOCALAPPDATA", fs::path("Programs") / "LM Studio" / webpack)) {
    candidates.push_back(*path);
  }
  for (const char* name : {"PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432"}) {
    if (auto path = from_variable(name, fs::path("LM Studio") / webpack)) candidates.push_back(*path);
  }
  for (const auto& candidate : candidates) {
    if (path_exists(candidate)) return candidate;
  }
  // No uninstall registry here; the PATH search stands for "where lms".
  return lms_on_path();
}

std::vector<std::string> lms_server_start_args() { return {"server", "start", "--port", "1234"}; }

bool lmstudio_port_open() { return core::loopback_port_open(kLmStudioPort, std::chrono::milliseconds(300)); }

bool lmstudio_server_up() {
  if (!lmstudio_port_open()) return false;
  net::HttpRequest request;
  request.url = "http://127.0.0.1:1234/v1/models";
  request.total_timeout = std::chrono::milliseconds(800);
  request.connect_timeout = std::chrono::milliseconds(400);
  auto answer = net::http_call(request);
  if (!answer) return false;
  int status = answer->head.status;
  return (status >= 200 && status <= 299) || status == 401;
}

bool is_lmstudio_name(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded.find("lmstudio") != std::string::npos || folded.find("llmster") != std::string::npos;
}

bool lmstudio_service_answers() {
  bool answered[std::size(kLmStudioDaemonPorts)] = {};
  {
    std::vector<std::jthread> probes;
    for (size_t i = 0; i < std::size(kLmStudioDaemonPorts); ++i) {
      probes.emplace_back([&answered, i] { answered[i] = core::lms_status_probe(kLmStudioDaemonPorts[i]); });
    }
  }
  for (bool up : answered) {
    if (up) return true;
  }
  return false;
}

bool lmstudio_process_running() {
  auto table = process::process_table_snapshot(process::SnapshotDetail::kWithoutCommandLines);
  for (const auto& [pid, entry] : table) {
    if (entry.zombie) continue;
    if (is_lmstudio_name(entry.name)) return true;
    if (auto path = executable_path(pid); path && is_lmstudio_name(*path)) return true;
  }
  return false;
}

bool lmstudio_running() { return lmstudio_service_answers() || lmstudio_process_running(); }

LmsRunOutcome run_lms_with_timeout(process::ChildCommand command, Clock::time_point deadline,
                                   const core::CancelToken& cancel, LmsRunTiming timing) {
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return failed(child.error());
  auto out = spawn_output_pump(child->take_stdout());
  auto err = spawn_output_pump(child->take_stderr());

  LmsRunOutcome::Kind stop_kind = LmsRunOutcome::Kind::kTimedOut;
  for (;;) {
    auto exited = child->try_wait();
    if (!exited) return failed(exited.error());
    if (*exited) {
      LmsRunOutcome outcome;
      outcome.kind = LmsRunOutcome::Kind::kCompleted;
      outcome.stdout_text = collect_pump_output(*out, timing.pump_wait);
      outcome.stderr_text = collect_pump_output(*err, timing.pump_wait);
      outcome.success = (*exited)->success();
      return outcome;
    }
    if (cancel && cancel->cancelled()) {
      stop_kind = LmsRunOutcome::Kind::kCancelled;
      break;
    }
    if (Clock::now() >= deadline) {
      stop_kind = LmsRunOutcome::Kind::kTimedOut;
      break;
    }
    std::this_thread::sleep_for(timing.poll);
  }
  auto last = child->try_wait();
  if (!last) {
    process::kill_child_tree(*child);
    return failed(last.error());
  }
  if (!*last) process::kill_child_tree(*child);
  LmsRunOutcome outcome;
  outcome.kind = stop_kind;
  return outcome;
}

core::Status start_detached(process::ChildCommand command) {
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return std::unexpected(child.error());
  // Dropping the handle hands the child to the background reaper.
  return {};
}

}  // namespace velto::backends
