/*
 * Starts the engine child, parks it in the shared engine slot and polls until the launch is
 * decided. The wait allows for the slot being emptied or refilled meanwhile, so it recognises its
 * own child by pid and holds the slot lock for short checks, not while probing or sleeping. An
 * answer on the port counts as ready only if that child is still alive in the slot. A reader
 * drains standard error from the spawn on, and its text becomes the ready output or the failure
 * detail.
 */
#include "engine/launch_wait.h"

#include <atomic>
#include <thread>

#include "engine/members.h"
#include "core/errors.h"
#include "core/logging.h"
#include "engine/engine_args.h"
#include "engine/engine_key.h"
#include "engine/gpu_selection.h"
#include "engine/launch_diagnosis.h"
#include "engine/launch_program.h"
#include "engine/launch_text.h"
#include "engine/server_stop.h"
#include "process/job_group.h"
#include "process/output_capture.h"
#include "process/spawn.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::engine {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPass = std::chrono::milliseconds(300);

// -1 means no override. Zero is a real override: the budget is then spent on the first pass,
// before any probe.
std::atomic<int64_t> budget_override{-1};

LaunchOutcome failed(LaunchFailure failure) {
  LaunchOutcome outcome;
  outcome.failure = std::move(failure);
  return outcome;
}

LaunchOutcome stopped() { return failed(LaunchFailure{}); }

LaunchFailure failure_of(std::string detail, bool exited, bool other_server = false,
                         std::optional<int32_t> exit_code = std::nullopt,
                         std::optional<int32_t> signal = std::nullopt) {
  LaunchFailure failure;
  failure.detail = std::move(detail);
  failure.exit_code = exit_code;
  failure.signal = signal;
  failure.exited = exited;
  failure.other_server = other_server;
  return failure;
}

// The captured standard error, once its reader has drained what the ended
// engine wrote (bounded: a grandchild may keep the pipe open).
std::string captured_tail(const process::CaptureReader& reader) {
  process::wait_flag_until(reader.done, reader.done, std::chrono::seconds(1));
  return output_tail(process::take_child_output(*reader.capture));
}

// Whether the slot still holds this child and it has not ended (a failed
// query counts as still running).
bool slot_holds_live_child(engine::EngineMembers state, pid_t pid) {
  auto held = state.engine_server.lock();
  // A different pid means another launch has taken the slot, so an answer can't be credited to
  // this one.
  if (!held->has_value() || (*held)->child.pid() != pid) return false;
  auto ended = (*held)->child.try_wait();
  return !ended || !ended->has_value();
}

}  // namespace

uint64_t health_budget_seconds(const std::string& model_path) {
  int64_t forced = budget_override.load();
  return forced >= 0 ? static_cast<uint64_t>(forced) : engine_health_budget(model_path);
}

void set_health_budget_override(std::optional<uint64_t> seconds) {
  budget_override.store(seconds ? static_cast<int64_t>(*seconds) : -1);
}

std::chrono::milliseconds retry_pause() { return std::chrono::milliseconds(1500); }

process::ChildCommand engine_child_command(engine::EngineMembers state,
                                           const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::optional<std::filesystem::path>& backend_dir) {
  process::ChildCommand command(program.string());
  command.set_env("LLAMA_API_KEY", engine_api_key());
  command.args = args;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kNull;
  // A piped stream needs a reader: once an undrained pipe is full, the child blocks on its next
  // write.
  command.stderr_mode = process::Stdio::kPipe;
  GpuSelection selection = state.gpu_selection.snapshot();
  gpu_visibility_env(command, selection);
  set_engine_current_dir(command, backend_dir);
  return command;
}

LaunchOutcome spawn_engine_and_wait(engine::EngineMembers state, const std::filesystem::path& program,
                                    const std::vector<std::string>& args,
                                    const std::string& model_path, uint16_t port,
                                    std::optional<uint32_t> ctx, bool auto_layers, bool cpu_only,
                                    const std::optional<std::filesystem::path>& backend_dir) {
  log_cpu_features_once();
  // This early look only saves starting a process; the check that closes the race with a stop is
  // the one under the slot lock below.
  if (state.engine_stop_requested.load()) return stopped();

  if (core::log::enabled(core::LogLevel::kInfo, "engine")) {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(model_path, ec);
    core::log::info("engine", "starting the Velto Engine llama-server",
                    {{"port", port},
                     {"ctx", ctx.value_or(0)},
                     {"model_bytes", ec ? 0 : bytes},
                     {"command", engine_command_text(program.string(), args)}});
  }

  auto command = engine_child_command(state, program, args, backend_dir);
  auto child = process::spawn_child(command);
  if (!child) {
    std::string reason = core::error_text(child.error());
    core::log::error("engine", "the Velto Engine program could not be started at all",
                     {{"port", port}, {"reason", reason}});
    // Nothing has been put in the slot yet, so there is nothing to stop on this path.
    return failed(failure_of("Failed to spawn bundled engine: " + reason, true));
  }
  // Taken before the child is moved into the slot; every later check uses it to recognise this
  // launch.
  pid_t pid = child->pid();
  process::assign_to_job_object(child->id());
  auto reader = process::spawn_output_reader(child->take_stderr());

  {
    auto held = state.engine_server.lock();
    // Read under the slot lock, so that a stop which sets the flag and then takes the lock is
    // either seen here or finds the child recorded. Without this a child spawned during a stop
    // would live on. The wait after the kill reaps the process.
    if (state.engine_stop_requested.load()) {
      (void)child->kill();
      (void)child->wait();
      return stopped();
    }
    EngineChild record;
    record.child = std::move(*child);
    record.model_path = model_path;
    record.args = args;
    record.ctx = ctx;
    record.port = port;
    record.auto_layers = auto_layers;
    record.cpu_only = cpu_only;
    *held = std::move(record);
  }

  const uint64_t budget = health_budget_seconds(model_path);
  // The budget counts from after the spawn, on the steady clock, so changes to the system time do
  // not move the deadline.
  const auto deadline = Clock::now() + std::chrono::seconds(budget);
  enum class Exit { kAnswered, kEnded, kBudget, kStopped } exit = Exit::kBudget;
  std::optional<int32_t> exit_code;
  std::optional<int32_t> signal;
  for (;;) {
    // Tested once per pass, so a launch can overrun its budget by one probe, the slot check and
    // one 300 ms pause.
    if (Clock::now() >= deadline) {
      exit = Exit::kBudget;
      break;
    }
    // The probe knows only the port, so any server listening there can answer; the kAnswered case
    // below settles whether it was our child.
    if (engine_health_probe(port)) {
      exit = Exit::kAnswered;
      break;
    }
    bool slot_empty = false;
    // A failed status query leaves this false, and the wait goes on to the next pass.
    bool ended = false;
    {
      auto held = state.engine_server.lock();
      if (!held->has_value() || (*held)->child.pid() != pid) {
        // Also set when the slot holds another launch's child, not just when it holds none.
        slot_empty = true;
      } else if (auto status = (*held)->child.try_wait(); status && status->has_value()) {
        ended = true;
        exit_code = (*status)->exit_code;
        signal = (*status)->signal;
      }
    }
    if (slot_empty) {
      if (state.engine_stop_requested.load()) {
        exit = Exit::kStopped;
      } else {
        // The slot was lost without a stop request; one more probe decides between "other server"
        // and "ended early".
        exit = engine_health_probe(port) ? Exit::kAnswered : Exit::kEnded;
      }
      break;
    }
    if (ended) {
      // Our child is gone, so an answer now comes from another process. kAnswered then fails the
      // live-child check and reports other_server, without the exit code read above.
      exit = engine_health_probe(port) ? Exit::kAnswered : Exit::kEnded;
      break;
    }
    std::this_thread::sleep_for(kPass);
  }

  switch (exit) {
    case Exit::kAnswered: {
      core::log::info("engine", "the health probe answered", {{"port", port}});
      if (slot_holds_live_child(state, pid)) {
        LaunchOutcome ready;
        ready.ready = true;
        ready.output = process::take_child_output(*reader.capture);
        return ready;
      }
      // A stop can empty the slot between the answer and the check above; that must not be
      // reported as another server on the port.
      if (state.engine_stop_requested.load()) return stopped();
      std::string detail = captured_tail(reader);
      stop_engine_server(state);
      return failed(failure_of(std::move(detail), true, true));
    }
    case Exit::kEnded: {
      core::log::warn("engine", "the Velto Engine exited before it served",
                      {{"port", port},
                       {"exit_code", exit_code ? nlohmann::json(*exit_code) : nlohmann::json()},
                       {"signal", signal ? nlohmann::json(*signal) : nlohmann::json()}});
      std::string detail = captured_tail(reader);
      stop_engine_server(state);
      return failed(failure_of(std::move(detail), true, false, exit_code, signal));
    }
    case Exit::kBudget: {
      core::log::warn("engine", "the health budget ran out with the Velto Engine still alive",
                      {{"port", port}, {"budget_s", budget}});
      // Takes what has been captured so far without waiting for the reader, which cannot reach the
      // end of the pipe while the engine is alive.
      std::string detail = output_tail(process::take_child_output(*reader.capture));
      stop_engine_server(state);
      return failed(failure_of(std::move(detail), false));
    }
    // Reached only when the slot no longer holds this child, so there is nothing of this launch to
    // stop here.
    case Exit::kStopped:
      core::log::info("engine", "the Velto Engine was stopped on request before it served",
                      {{"port", port}});
      return stopped();
  }
  return stopped();
}

}  // namespace velto::engine
