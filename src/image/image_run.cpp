#include "image/image_run.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/errors.h"
#include "core/paths.h"
#include "image/image_run_output.h"
#include "image/mlx_server.h"
#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::image {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

core::Result<EngineRunOutcome> refuse_run(std::string_view text) {
  return core::fail(core::ErrorKind::kOther, std::string(text));
}

// Reads one stream to its end; `on_line` sees every kept line.
template <typename OnLine>
std::vector<std::string> drain(platform::UniqueFd pipe, OnLine on_line) {
  EngineLineSplitter splitter;
  EngineLineTail tail;
  auto keep = [&](std::string_view raw) {
    if (auto line = tail.add(raw)) on_line(*line);
  };
  char block[4096];
  while (pipe) {
    const ssize_t n = ::read(pipe.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(block, static_cast<size_t>(n)), keep);
  }
  splitter.finish(keep);
  return tail.take();
}

void write_all(platform::UniqueFd pipe, const std::string& text) {
  size_t at = 0;
  while (pipe && at < text.size()) {
    const ssize_t n = ::write(pipe.get(), text.data() + at, text.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void write_pid_file(const fs::path& path, uint32_t pid) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << pid;
}

}  // namespace

core::Result<EngineRunOutcome> run_engine_child(ImageRunState& state, EngineRun run) {
  run.command.stdout_mode = process::Stdio::kPipe;
  run.command.stderr_mode = process::Stdio::kPipe;
  if (run.stdin_text) run.command.stdin_mode = process::Stdio::kPipe;

  process::ChildHandle child;
  {
    std::lock_guard hold(state.child_mutex);
    if (state.busy) return refuse_run(kImageRunBusyText);
    if (state.stop_requested.exchange(false)) return refuse_run(kImageStoppedByAppText);
    auto started = process::spawn_child(run.command);
    if (!started) {
      return core::fail(core::ErrorKind::kOther,
                        "Could not start the " + run.label + ": " + core::error_text(started.error()));
    }
    child = std::move(*started);
    write_pid_file(run.pid_file, child.id());
    state.step = 0;
    state.total_steps = run.step_total;
    state.busy = true;
    state.pid = child.id();
  }

  EngineRunOutcome outcome;
  std::optional<core::Error> wait_error;
  {
    std::jthread writer;
    if (run.stdin_text) {
      writer = std::jthread([pipe = child.take_stdin(), text = std::move(*run.stdin_text)]() mutable {
        write_all(std::move(pipe), text);
      });
    }
    std::jthread out_reader([&, pipe = child.take_stdout()]() mutable {
      outcome.stdout_lines = drain(std::move(pipe), [](std::string_view) {});
    });
    std::jthread err_reader([&, pipe = child.take_stderr()]() mutable {
      outcome.stderr_lines = drain(std::move(pipe), [&](std::string_view line) {
        if (auto step = progress_step(line, state.total_steps.load())) state.step = *step;
      });
    });

    const auto started_at = std::chrono::steady_clock::now();
    while (true) {
      auto waited = child.wait_for(200ms);
      if (!waited) {
        wait_error = waited.error();
        process::kill_child_tree(child);
        break;
      }
      if (waited->has_value()) {
        outcome.exited = true;
        outcome.exit_code = (*waited)->code_or_signal();
        break;
      }
      if (std::chrono::steady_clock::now() - started_at > run.time_limit) {
        process::kill_child_tree(child);
        outcome.exited = false;
        break;
      }
    }
    {
      std::lock_guard hold(state.child_mutex);
      state.busy = false;
      state.pid = 0;
    }
    std::error_code ignored;
    fs::remove(run.pid_file, ignored);
    // Whatever the engine left running in its group would keep the pipes open.
    process::kill_process_group(static_cast<uint32_t>(child.pid()));
  }  // the writer and both readers are joined here

  outcome.stopped_by_app = state.stop_requested.exchange(false);
  if (wait_error) return core::fail(core::ErrorKind::kOther, "wait failed: " + core::error_text(*wait_error));
  return outcome;
}

namespace {

std::optional<std::string> last_line_of(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  if (auto line = last_meaningful_line(first)) return line;
  return last_meaningful_line(second);
}

std::optional<std::string> ending_error(const EngineRunOutcome& outcome, const fs::path& output) {
  if (!outcome.exited) return "The image engine did not finish within an hour and was stopped.";
  if (outcome.stopped_by_app) return std::string(kImageStoppedByAppText);
  if (outcome.exit_code != 0) {
    const auto line = last_line_of(outcome.stderr_lines, outcome.stdout_lines);
    if (line) {
      if (auto lora = unapplied_lora_name(*line)) {
        return *lora +
               " is not a LoRA for this model: none of its layers has a name this model knows. Take it off the "
               "stack, or pick one made for this model.";
      }
      return "The image engine stopped: " + cut_text(*line, 300);
    }
    return "The image engine stopped with exit code " + std::to_string(outcome.exit_code) + " and no message.";
  }
  std::error_code ignored;
  if (fs::exists(output, ignored)) return std::nullopt;
  if (auto line = last_line_of(outcome.stdout_lines, outcome.stderr_lines)) {
    return "The image engine finished without writing an image: " + cut_text(*line, 300);
  }
  return "The image engine finished without writing an image.";
}

}  // namespace

core::Status finish_mflux_run(ImageRunState& state, process::ChildCommand command, const fs::path& output,
                              uint32_t step_total, const fs::path& pid_file, std::chrono::milliseconds time_limit) {
  EngineRun run{std::move(command), step_total, pid_file, time_limit, std::nullopt, "image engine"};
  auto outcome = TRY(run_engine_child(state, std::move(run)));
  auto error = ending_error(outcome, output);
  if (!error) return {};
  spdlog::error("[mflux] {}", *error);
  std::error_code ignored;
  fs::remove(output, ignored);
  return core::fail(core::ErrorKind::kOther, std::move(*error));
}

fs::path mflux_run_pid_path() { return core::app_data_dir() / "mlx" / "mflux-run.pid"; }

}  // namespace velto::image
