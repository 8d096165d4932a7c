#include "comfy/node_pack_git.h"

#include "comfy/node_install_log.h"
#include "core/errors.h"
#include "core/text.h"

namespace velto::comfy {

namespace fs = std::filesystem;

void quiet_git_env(process::ChildCommand& command) {
  command.env["GIT_TERMINAL_PROMPT"] = "0";
  command.env["GCM_INTERACTIVE"] = "never";
}

core::Result<GitRun> run_pack_git(const fs::path& folder, const std::vector<std::string>& args,
                                  process::InstallerRegistry& installers) {
  return run_git(folder, args, installers, quiet_git_env);
}

GitText pack_git_text(const fs::path& folder, const std::vector<std::string>& args,
                      process::InstallerRegistry& installers) {
  auto run = run_pack_git(folder, args, installers);
  if (!run) return {true, core::error_text(run.error())};
  if (run->exit_code != 0) return {true, std::string(core::trim(run->err))};
  return {false, std::string(core::trim(run->out))};
}

std::vector<std::string> git_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : core::line_pieces(text)) {
    size_t carriage = line.rfind('\r');
    if (carriage != std::string_view::npos) line.remove_prefix(carriage + 1);
    line = core::trim(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

void log_git_output(const GitRun& run) {
  for (const auto& line : git_output_lines(run.out)) push_install_log_line(line);
  for (const auto& line : git_output_lines(run.err)) push_install_log_line(line);
}

std::optional<std::string> return_to_default_branch(const fs::path& pack, process::InstallerRegistry& installers) {
  if (!pack_git_text(pack, {"symbolic-ref", "-q", "HEAD"}, installers).failed) return std::nullopt;
  auto head = pack_git_text(pack, {"rev-parse", "--abbrev-ref", "origin/HEAD"}, installers);
  if (head.failed) return head.text;
  std::string branch = std::move(head.text);
  if (branch.starts_with("origin/")) branch.erase(0, 7);
  auto checkout = pack_git_text(pack, {"checkout", branch}, installers);
  if (checkout.failed) return checkout.text;
  return std::nullopt;
}

std::optional<std::string> checkout_pinned_commit(const fs::path& pack, const std::string& commit,
                                                  process::InstallerRegistry& installers) {
  auto head = pack_git_text(pack, {"rev-parse", "HEAD"}, installers);
  if (!head.failed && core::to_lower_ascii(head.text) == core::to_lower_ascii(commit)) return std::nullopt;
  if (pack_git_text(pack, {"cat-file", "-e", commit + "^{commit}"}, installers).failed) {
    auto fetch = pack_git_text(pack, {"fetch", "origin"}, installers);
    if (fetch.failed) return fetch.text;
  }
  auto checkout = pack_git_text(pack, {"checkout", "--detach", commit}, installers);
  if (checkout.failed) return checkout.text;
  return std::nullopt;
}

}  // namespace velto::comfy
