#include "comfy/node_pack_install.h"

#include <fmt/format.h>

#include "comfy/comfy_locate.h"
#include "comfy/comfy_process.h"
#include "comfy/node_install_log.h"
#include "comfy/node_pack_git.h"
#include "comfy/node_pack_link.h"
#include "comfy/node_requirements.h"
#include "comfy/node_restore.h"
#include "comfy/update_gate.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/text.h"
#include "python/git_detect.h"
#include "python/pip_failure.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velto_ai::comfy::custom_nodes";
const std::vector<std::string> kTorchNames = {"torch", "torchvision", "torchaudio"};

PackAnswer fail(std::string text) {
  push_install_log_line(text);
  return std::unexpected(std::move(text));
}

bool exists_here(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::string update_failure(std::string_view step, std::string_view name, std::string_view text,
                           const fs::path& pack) {
  return fmt::format("Failed to update {} ({}): {}\n\nIf this keeps failing, delete the folder {} and try the install "
                     "again.",
                     name, step, text, pack.string());
}

// Back on the default branch, then pulled.
std::optional<std::string> update_checkout(const fs::path& pack, std::string_view name,
                                           process::InstallerRegistry& installers) {
  if (auto failed = return_to_default_branch(pack, installers)) return update_failure("git checkout", name, *failed, pack);
  auto pull = run_pack_git(pack, {"pull"}, installers);
  if (!pull) return "Git pull failed: " + core::error_text(pull.error());
  log_git_output(*pull);
  if (pull->exit_code != 0) {
    core::log::error(kTarget, "custom node git pull failed", {{"node", std::string(name)}});
    return update_failure("git pull", name, core::trim(pull->err), pack);
  }
  return std::nullopt;
}

std::optional<std::string> clone_pack(const fs::path& custom_nodes, const fs::path& pack, const PackLink& link,
                                      std::string_view name, process::InstallerRegistry& installers) {
  push_install_log_line(fmt::format("Cloning {} into custom_nodes/{}", link.url, name));
  auto clone = run_pack_git(custom_nodes, {"clone", "--", link.url, pack.string()}, installers);
  if (!clone) return "Git clone failed: " + core::error_text(clone.error());
  log_git_output(*clone);
  if (clone->exit_code != 0) {
    core::log::error(kTarget, "custom node clone failed", {{"node", std::string(name)}});
    return fmt::format("Failed to clone {}: {}", name, clone->err);
  }
  return std::nullopt;
}

// The requirements against a constraints file that keeps ComfyUI's PyTorch
// build; the file is removed whatever the outcome.
core::Status pack_requirements(ComfyMembers state, const fs::path& comfy, const fs::path& pack, std::string_view name,
                               const std::string& fallback) {
  std::optional<fs::path> constraints;
  // Without a requirements file there is nothing to pin, and no pip runs.
  if (exists_here(pack / "requirements.txt")) {
    if (auto python = node_requirements_python(comfy, fallback)) constraints = freeze_constraints(*python, kTorchNames);
  }
  auto done = install_node_requirements_guarded(state, comfy, pack, name, fallback, constraints);
  if (constraints) {
    std::error_code ignored;
    fs::remove(*constraints, ignored);
  }
  return done;
}

}  // namespace

void restart_comfy_after_pack_change(ComfyMembers state, std::string_view event) {
  auto started = start_comfyui_process(state);
  if (!started) core::log::error(kTarget, event, {{"error", core::error_text(started.error())}});
}

core::Status install_node_requirements_guarded(ComfyMembers state, const fs::path& comfy_folder, const fs::path& pack,
                                               std::string_view name, const std::string& fallback,
                                               const std::optional<fs::path>& constraints) {
  auto first = install_node_requirements(comfy_folder, pack, name, fallback, constraints);
  if (first) return first;
  std::string text = core::error_text(first.error());
  if (!python::is_permission_error(text)) return first;
  auto gate = stop_comfy_for_update(state);
  switch (gate.kind) {
    case GateKind::kStopped: {
      push_install_log_line("A running ComfyUI held a file the requirements replace. Stopped it, installing again.");
      auto second = install_node_requirements(comfy_folder, pack, name, fallback, constraints);
      restart_comfy_after_pack_change(state, "comfyui did not start again after a node pack install");
      return second;
    }
    case GateKind::kNotOurs:
      return core::fail(core::ErrorKind::kOther,
                        "A ComfyUI this app did not start is running and has a file open that this node pack "
                        "replaces. Close that ComfyUI, then install again.\n\n" +
                            text);
    case GateKind::kBusy:
      return core::fail(core::ErrorKind::kOther,
                        "ComfyUI is generating something right now and has a file open that this node pack "
                        "replaces. Wait for the render to finish, then install again.\n\n" +
                            text);
    default:
      return first;
  }
}

std::expected<fs::path, std::string> move_aside_broken_pack(const fs::path& pack) {
  const std::string name = pack.filename().string();
  fs::path target = pack.parent_path() / (name + ".broken.disabled");
  for (int n = 2; exists_here(target); ++n) target = pack.parent_path() / fmt::format("{}.broken{}.disabled", name, n);
  std::error_code error;
  fs::rename(pack, target, error);
  if (error) {
    return std::unexpected(fmt::format("The folder {} exists but is not a valid git checkout, and it could not be "
                                       "moved aside: {}. Delete it manually and try again.",
                                       pack.string(), core::os_error_text(error.value())));
  }
  return target;
}

PackAnswer install_node_pack(ComfyMembers state, const PackInstallRequest& request) {
  const std::string& name = request.node_name;
  auto link = validate_pack_link(request.repo_url);
  if (!link) return fail("Refusing to install: " + link.error());
  if (!is_valid_pack_name(name)) return fail("Refusing to install: invalid custom-node name.");
  if (request.commit && !is_full_commit_id(*request.commit)) {
    return fail("Refusing to install: the pinned commit must be a full 40 character commit id.");
  }
  core::log::info(kTarget, "custom node install start", {{"node", name}});

  std::optional<fs::path> comfy;
  if (auto held = state.comfyui_path->snapshot()) comfy = fs::path(*held);
  if (!comfy) comfy = find_comfyui_path();
  if (!comfy) {
    core::log::error(kTarget, "custom node install failed: comfyui not found", {{"node", name}});
    return fail("ComfyUI not found. Install ComfyUI first.");
  }
  const std::string fallback = state.python_path->snapshot();
  const fs::path custom_nodes = *comfy / "custom_nodes";
  const fs::path pack = custom_nodes / name;

  if (request.fresh_only && exists_here(pack)) {
    return fail(fmt::format(
        "A node pack named {} is already in the custom_nodes folder. Update it from the list instead.", name));
  }
  std::error_code error;
  if (!fs::is_directory(custom_nodes, error)) {
    fs::create_directories(custom_nodes, error);
    if (error) return fail("Failed to create custom_nodes directory: " + core::os_error_text(error.value()));
  }
  auto git = python::probe_git_version();
  if (git == python::GitProbe::kMissing) {
    return fail(python::git_missing_hint(git).value_or("Git is not installed."));
  }
  if (git == python::GitProbe::kNonNative) {
    if (auto warning = python::git_missing_hint(git)) core::say("[Install] " + *warning);
  }

  std::string status = "installed";
  if (exists_here(pack) && exists_here(pack / ".git")) {
    push_install_log_line(fmt::format("{} is already there, updating it (git pull)", name));
    status = "updated";
    if (!request.commit) {
      if (auto failed = update_checkout(pack, name, state.installers)) return fail(*failed);
    }
  } else {
    if (exists_here(pack)) {
      auto moved = move_aside_broken_pack(pack);
      if (!moved) return fail(moved.error());
      push_install_log_line(fmt::format("{} exists but is not a git checkout, moved it aside to {} and cloning again",
                                        name, moved->filename().string()));
    }
    if (auto failed = clone_pack(custom_nodes, pack, *link, name, state.installers)) return fail(*failed);
  }
  if (request.commit) {
    const std::string& commit = *request.commit;
    push_install_log_line(fmt::format("Setting {} to its tested version {}", name, commit.substr(0, 7)));
    if (auto failed = checkout_pinned_commit(pack, commit, state.installers)) {
      core::log::error(kTarget, "custom node pin checkout failed", {{"node", name}});
      return fail(fmt::format("Failed to set {} to its tested version (git checkout): {}\n\nIf this keeps failing, "
                              "delete the folder {} and try the install again.",
                              name, *failed, pack.string()));
    }
  }

  auto requirements = pack_requirements(state, *comfy, pack, name, fallback);
  if (!requirements) return fail(core::error_text(requirements.error()));
  push_install_log_line(fmt::format("{} is ready. Restart ComfyUI to load it.", name));
  return nlohmann::ordered_json{{"status", status}, {"path", pack.string()}};
}

}  // namespace velto::comfy
