// git children of the ComfyUI jobs: started through git_command in a folder,
// both streams read to the end on their own threads (so a large output never
// blocks git), registered as installer children and put in the program's job
// while they run. Blocking, without time limit; thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "process/child_command.h"
#include "process/installer_registry.h"

namespace velto::comfy {

struct GitRun {
  std::string out;  // decoded with U+FFFD for bad bytes
  std::string err;
  int exit_code = 0;
};

// A start failure or a failed wait is the error. `prepare` may add to the
// command (variables) before it starts.
core::Result<GitRun> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                             process::InstallerRegistry& installers,
                             const std::function<void(process::ChildCommand&)>& prepare = {});

}  // namespace velto::comfy
