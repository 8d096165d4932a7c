/*
 * Runs one git command to its end and hands back its output texts and exit code; a nonzero exit is
 * still a normal GitRun, so the caller has to look at exit_code.
 */
#include "comfy/git_run.h"

#include <thread>

#include "core/lossy_utf8.h"
#include "process/child_env_scrub.h"
#include "process/job_group.h"
#include "process/output_pumps.h"
#include "process/spawn.h"

namespace velto::comfy {

core::Result<GitRun> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                             process::InstallerRegistry& installers,
                             const std::function<void(process::ChildCommand&)>& prepare) {
  auto command = core::git_command();
  for (const auto& word : args) command.arg(word);
  command.cwd = folder;
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  if (prepare) prepare(command);
  auto child = TRY(process::spawn_child(command));
  process::InstallerChildGuard registered(installers, child.id());
  process::assign_to_job_object(child.id());
  auto out_fd = child.take_stdout();
  auto err_fd = child.take_stderr();
  std::string out;
  std::string err;
  auto ignore = [](const std::string&) {};
  // Read one after the other, the stream left waiting could fill its pipe and stall git, so both
  // are read at once.
  std::thread err_reader([&] { err = core::collecting_line_pump(err_fd.get(), ignore); });
  out = core::collecting_line_pump(out_fd.get(), ignore);
  auto status = child.wait();
  // The reader thread writes err, so it is joined before err is used and before either return
  // below.
  err_reader.join();
  if (!status) return std::unexpected(status.error());
  return GitRun{process::lossy_utf8(out), process::lossy_utf8(err), status->code_or_signal()};
}

}  // namespace velto::comfy
