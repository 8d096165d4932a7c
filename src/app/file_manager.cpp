#include "app/file_manager.h"

#include "process/child_env_scrub.h"
#include "process/spawn.h"

namespace velto::app {

core::Status open_in_file_manager(const std::filesystem::path& folder) {
  auto command = core::child_command_str("xdg-open");
  command.arg(folder.string());
  command.stdin_mode = process::Stdio::kNull;
  auto child = process::spawn_child(command);
  if (!child) return std::unexpected(child.error());
  // Not waited for: dropping the handle leaves the child to the background reaper.
  return {};
}

}  // namespace velto::app
