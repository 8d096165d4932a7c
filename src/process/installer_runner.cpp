#include "process/installer_runner.h"

#include <thread>

#include "process/error_words.h"
#include "process/installer_line_pump.h"
#include "process/job_group.h"
#include "process/spawn.h"

namespace velto::process {
namespace {

std::thread start_pump(platform::UniqueFd fd, const core::InstallSlot& slot) {
  return std::thread([fd = std::move(fd), slot]() mutable { installer_line_pump(fd.get(), slot); });
}

}  // namespace

core::Status run_installer_command(const core::InstallSlot& slot, ChildCommand command) {
  command.stdout_mode = Stdio::kPipe;
  command.stderr_mode = Stdio::kPipe;
  if (slot.cancel->load()) return core::fail(core::ErrorKind::kCancelled, "cancelled");

  auto spawned = spawn_child(command);
  if (!spawned) return std::unexpected(prefixed_error("spawn: ", spawned.error()));
  ChildHandle child = std::move(*spawned);
  assign_to_job_object(child.id());
  core::set_install_child(slot, child.id());

  std::thread out = start_pump(child.take_stdout(), slot);
  std::thread err = start_pump(child.take_stderr(), slot);

  auto waited = child.wait();
  core::set_install_child(slot, std::nullopt);
  if (!waited) {
    // The pumps end on their own once the streams close.
    out.detach();
    err.detach();
    return std::unexpected(prefixed_error("wait: ", waited.error()));
  }
  out.join();
  err.join();
  if (waited->success()) return {};
  return core::fail(core::ErrorKind::kOther, "The installer stopped with exit code " +
                                                  std::to_string(waited->code_or_signal()) + ".");
}

}  // namespace velto::process
