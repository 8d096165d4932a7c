// git in a node pack's folder, for the install and the listing. Every child
// starts through git_command with quiet_git_env, so a repository that wants
// credentials fails with git's own message instead of waiting for a prompt.
//
//   run_pack_git              git's exit code and both streams (decoded with
//                             U+FFFD), or the start failure
//   pack_git_text             (failed, text): standard error on a non-zero
//                             exit, else standard output, trimmed
//   log_git_output            every non-empty line of both streams into the
//                             node-pack install log, each as the text after
//                             its last carriage return (git's progress lines)
//   return_to_default_branch  a detached checkout back on the branch that
//                             origin/HEAD names
//   checkout_pinned_commit    HEAD at the commit, fetching only when the
//                             checkout lacks it
// Blocking, without time limit; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comfy/git_run.h"
#include "core/result.h"
#include "process/child_command.h"
#include "process/installer_registry.h"

namespace velto::comfy {

void quiet_git_env(process::ChildCommand& command);

core::Result<GitRun> run_pack_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                  process::InstallerRegistry& installers);

struct GitText {
  bool failed = false;
  std::string text;
};
GitText pack_git_text(const std::filesystem::path& folder, const std::vector<std::string>& args,
                      process::InstallerRegistry& installers);

void log_git_output(const GitRun& run);
// The lines log_git_output writes for one stream, in order.
std::vector<std::string> git_output_lines(std::string_view text);

// Nothing, or the failure text.
std::optional<std::string> return_to_default_branch(const std::filesystem::path& pack,
                                                    process::InstallerRegistry& installers);
std::optional<std::string> checkout_pinned_commit(const std::filesystem::path& pack, const std::string& commit,
                                                  process::InstallerRegistry& installers);

}  // namespace velto::comfy
