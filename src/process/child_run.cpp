#include "process/child_run.h"

#include <algorithm>
#include <thread>

#include "process/output_capture.h"
#include "process/spawn.h"
#include "process/tree_kill.h"

namespace velto::process {

std::optional<std::string> wait_child_with_timeout(const ChildCommand& prepared,
                                                   std::chrono::milliseconds timeout) {
  ChildCommand command = prepared;
  command.stdin_mode = Stdio::kNull;
  command.stdout_mode = Stdio::kPipe;
  command.stderr_mode = Stdio::kPipe;
  auto child = spawn_child(command);
  if (!child) return std::nullopt;
  CaptureReader out = spawn_output_reader(child->take_stdout());
  CaptureReader err = spawn_output_reader(child->take_stderr());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto status = child->try_wait();
    if (!status) return std::nullopt;
    if (*status) {
      wait_flag_until(out.done, err.done, std::chrono::milliseconds(200));
      if (!(*status)->success()) return std::nullopt;
      return take_child_output(*out.capture);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_pid_tree(child->id());
      (void)child->kill();
      (void)child->wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::optional<std::string> wait_child_with_timeout(const ChildCommand& command,
                                                   uint64_t timeout_secs) {
  constexpr uint64_t kLongest = 1ull << 40;  // keeps the conversion to milliseconds in range
  return wait_child_with_timeout(command,
                                 std::chrono::milliseconds(std::min(timeout_secs, kLongest) * 1000));
}

nlohmann::ordered_json cancelled_run_result(const std::string& stdout_text) {
  return nlohmann::ordered_json{{"stdout", stdout_text},
                                {"stderr", "Cancelled: the user stopped the run."},
                                {"exitCode", -1},
                                {"timedOut", false},
                                {"cancelled", true}};
}

}  // namespace velto::process
