#include "comfy/update_job.h"

#include <fmt/format.h>
#include <sstream>
#include <thread>

#include "comfy/comfy_locate.h"
#include "comfy/comfy_process.h"
#include "comfy/comfy_python.h"
#include "comfy/git_run.h"
#include "comfy/update_gate.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/text.h"
#include "python/env_check.h"
#include "python/git_detect.h"
#include "python/pip_runner.h"
#include "python/venv_python.h"
#include "python/venv_rotation.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

std::string last_line(std::string_view text) {
  std::string last;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!core::trim(line).empty()) last = std::string(core::trim(line));
  }
  return last;
}

}  // namespace

std::vector<std::string> porcelain_changes(std::string_view porcelain) {
  std::vector<std::string> kept;
  std::istringstream lines{std::string(porcelain)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (core::trim(line).empty()) continue;
    std::string_view path = line.size() > 3 ? core::trim(std::string_view(line).substr(3)) : std::string_view{};
    if (starts_with(path, python::kOldVenvPrefix) || starts_with(path, python::kNewVenvPrefix) ||
        starts_with(path, python::kFailedVenvPrefix)) {
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

core::Result<std::vector<std::string>> comfy_local_changes(const fs::path& folder,
                                                           process::InstallerRegistry& installers) {
  auto run = run_git(folder, {"status", "--porcelain"}, installers);
  if (!run) return core::fail(core::ErrorKind::kOther, core::error_text(run.error()));
  if (run->exit_code != 0) return core::fail(core::ErrorKind::kOther, std::string(core::trim(run->err)));
  return porcelain_changes(run->out);
}

core::Result<std::string> comfy_head_commit(const fs::path& folder, process::InstallerRegistry& installers) {
  auto run = run_git(folder, {"rev-parse", "HEAD"}, installers);
  if (!run) return core::fail(core::ErrorKind::kOther, core::error_text(run.error()));
  if (run->exit_code != 0) return core::fail(core::ErrorKind::kOther, std::string(core::trim(run->err)));
  std::string commit(core::trim(run->out));
  if (commit.empty()) return core::fail(core::ErrorKind::kOther, "git rev-parse HEAD printed nothing");
  return commit;
}

std::string rollback_comfy_code(const fs::path& folder, const std::string& commit, std::string_view step,
                                process::InstallerRegistry& installers) {
  auto run = run_git(folder, {"reset", "--hard", commit}, installers);
  std::string reason;
  if (!run) {
    reason = core::error_text(run.error());
  } else if (run->exit_code != 0) {
    reason = std::string(core::trim(run->err));
  } else {
    return fmt::format(
        "Update cancelled during {}. The ComfyUI code was rolled back to the version from before the update ({}). "
        "Some packages may already have been installed or upgraded before the cancel took effect, so they could be "
        "slightly ahead of that code; if ComfyUI does not start, run Update ComfyUI again to finish it, or Repair "
        "environment to rebuild the packages from scratch.",
        step, commit.substr(0, 8));
  }
  return fmt::format(
      "Update cancelled during {}, and the code could not be rolled back automatically ({}). ComfyUI's code and its "
      "installed packages may now be out of step; run Update ComfyUI again to finish it, or Repair environment to "
      "rebuild the packages from scratch.",
      step, reason);
}

UpdateOutcome update_outcome_text(const core::Result<nlohmann::ordered_json>& started) {
  if (started) return {"Update finished. ComfyUI is starting again with the new nodes.", false};
  return {"Update finished, but ComfyUI did not start again. Press Start to try again.\n\n" +
              core::error_text(started.error()),
          true};
}

core::Result<nlohmann::ordered_json> start_comfy_update(ComfyMembers state, ComfyJobParams params) {
  auto begun = try_begin_comfy_job(ComfyJobKind::kUpdate);
  if (auto* busy = std::get_if<ComfyJobBusy>(&begun)) {
    if (busy->running == ComfyJobKind::kUpdate) return nlohmann::ordered_json{{"status", "already_installing"}};
    return core::fail(core::ErrorKind::kUnavailable, comfy_job_conflict_text(ComfyJobKind::kUpdate, busy->running));
  }
  ComfyJobGuard guard = std::move(std::get<ComfyJobGuard>(begun));
  state.comfyui_install_cancel->store(false);
  reset_comfy_record(*state.comfyui_install, "idle", std::nullopt);
  std::thread([state, guard = std::move(guard), params = std::move(params)]() mutable {
    update_comfy_job(state, std::move(guard), params);
  }).detach();
  return nlohmann::ordered_json{{"status", "installing"}};
}

void update_comfy_job(ComfyMembers state, ComfyJobGuard guard, const ComfyJobParams& params) {
  auto& record = *state.comfyui_install;
  auto report = [&](std::string_view status, std::string_view line) { core::set_install_phase(record, status, line); };
  auto refuse = [&](const std::string& text) {
    core::log::error(kComfyJobLogTarget, "comfyui update aborted: " + text);
    report("error", text);
    end_comfy_job(guard);
  };
  auto end = [&](std::string_view status, std::string_view line) {
    report(status, line);
    end_comfy_job(guard);
  };
  python::PipJob job{state.comfyui_install, state.comfyui_install_cancel, state.installers, params.pip_sleep};

  // 1. The render gate.
  auto gate = stop_comfy_for_update(state, params.gate);
  switch (gate.kind) {
    case GateKind::kProceed:
    case GateKind::kStopped:
      break;
    case GateKind::kNotOurs:
      core::say(fmt::format("[Update] Refusing: port {} is served by a ComfyUI this app did not start", gate.port));
      return refuse(fmt::format("ComfyUI is running on port {}, but this app did not start it. Close that ComfyUI "
                                "first, then run Update ComfyUI again. Nothing was changed.",
                                gate.port));
    case GateKind::kBusy:
      core::say(fmt::format("[Update] Refusing: ComfyUI on port {} is generating something", gate.port));
      return refuse(
          "ComfyUI is generating something right now. Wait for it to finish, or stop the render yourself, then run "
          "Update ComfyUI again. Nothing was changed.");
    case GateKind::kCheckFailed:
      core::say(fmt::format("[Update] Refusing: could not check ComfyUI's queue on port {}: {}", gate.port, gate.text));
      return refuse(fmt::format("Could not check whether ComfyUI is generating something right now, so the update "
                                "was refused rather than risk interrupting a render ({}). Nothing was changed.",
                                gate.text));
    case GateKind::kStopFailed:
      return refuse(gate.text);
    case GateKind::kDidNotStop:
      return refuse(fmt::format("ComfyUI on port {} did not stop, so the update was not started. Try Stop in "
                                "Settings, then run Update ComfyUI again. Nothing was changed.",
                                gate.port));
  }

  // 2-6. The folder and the interpreter.
  reset_comfy_record(record, "installing", "Updating ComfyUI...");
  core::log::info(kComfyJobLogTarget, "comfyui update start");
  std::optional<fs::path> folder;
  if (auto configured = state.comfyui_path->snapshot()) folder = fs::path(*configured);
  if (!folder) folder = find_comfyui_path();
  if (!folder) return refuse("ComfyUI not found. Install ComfyUI first.");
  std::error_code error;
  if (!fs::exists(*folder / ".git", error)) {
    return refuse(
        "This ComfyUI was not installed from git, so it can't be updated in place. Update it with its own updater, "
        "or reinstall from Settings.");
  }
  python::restore_orphaned_venv(*folder);
  std::string interpreter;
  auto own = python::find_venv_python(*folder);
  if (own.kind == python::VenvPython::Kind::kFound) {
    interpreter = own.interpreter.string();
  } else if (own.kind == python::VenvPython::Kind::kMissingInterpreter) {
    return refuse(fmt::format(
        "ComfyUI has its own Python environment at {}, but the interpreter inside it is missing: {}\n\nVelto AI did "
        "not start ComfyUI with a different Python. This install's packages live in that environment, so any other "
        "interpreter would fail on the first import and report a problem that is not the real one.\n\nRepair "
        "environment, in Settings, AI Backends, rebuilds it. Models, outputs and custom nodes are left alone.",
        own.env_dir.string(), own.interpreter.string()));
  } else {
    auto picked = pick_comfyui_python(*folder, state.python_path->snapshot());
    if (!picked) {
      return refuse(fmt::format(
          "ComfyUI at {} has no environment of its own, and none of the Python installations Velto AI found on this "
          "machine has PyTorch. Press \"Repair environment\" in Settings, AI Backends: Velto AI builds ComfyUI its "
          "own environment (with Velto AI's own Python 3.12 if no Python here fits) and leaves models and custom "
          "nodes untouched.",
          folder->string()));
    }
    interpreter = *picked;
  }
  if (interpreter.empty() || interpreter.find("WindowsApps") != std::string::npos) {
    return refuse(
        "No usable Python found for this ComfyUI. Press \"Repair environment\" in Settings: Velto AI builds ComfyUI "
        "an environment of its own, then retry the update.");
  }

  // 7-10. git, the interpreter's PyTorch wheels, local changes, HEAD.
  auto git = python::probe_git_version();
  if (git == python::GitProbe::kMissing) return end("error", python::git_missing_hint(git).value_or("Git is missing."));
  auto torch = choose_torch_index(params.torch_index);
  auto choice = choose_python_for_torch(interpreter, torch.index_address, torch.packages,
                                        "press \"Update ComfyUI\" again", false, params.torch_python);
  if (auto kept = python_choice_text(choice, interpreter); !kept) return end("error", kept.error().message);
  auto changes = comfy_local_changes(*folder, state.installers);
  if (!changes) {
    return end("error", "Could not check the ComfyUI folder for local changes. Nothing was changed.\n\n" +
                            changes.error().message);
  }
  if (!changes->empty()) {
    std::string lines;
    for (size_t i = 0; i < changes->size(); ++i) lines += (i ? "\n" : "") + (*changes)[i];
    return end("error",
               "The ComfyUI folder has local changes, so a failed or cancelled update could not be rolled back "
               "safely without erasing them. Commit or discard these, then retry. Nothing was changed.\n\n" +
                   lines);
  }
  auto head = comfy_head_commit(*folder, state.installers);
  if (!head) {
    return end("error",
               "Could not read the current ComfyUI version, so a failed or cancelled update could not be rolled back "
               "safely. Nothing was changed.\n\n" +
                   head.error().message);
  }

  // 11. The pull.
  report("installing", "Step 1/3: Pulling the latest ComfyUI...");
  auto pull = run_git(*folder, {"pull", "--ff-only"}, state.installers);
  if (!pull) return end("error", "Could not run git: " + core::error_text(pull.error()));
  if (pull->exit_code != 0) {
    return end("error",
               "git pull failed. If you changed files inside the ComfyUI folder, stash or revert them and retry.\n\n" +
                   std::string(core::trim(pull->err)));
  }
  std::string pulled = last_line(pull->out);
  report("installing", pulled.empty() ? "Repository updated." : pulled);

  // 12-13. Requirements.
  report("installing", "Step 2/3: Updating Python dependencies (live pip output below)...");
  fs::path requirements = *folder / "requirements.txt";
  if (!fs::exists(requirements, error)) {
    return end("error", fmt::format("The folder {} has no requirements.txt after the pull, so its dependencies "
                                    "cannot be updated. Reinstall ComfyUI from Settings.",
                                    folder->string()));
  }
  std::optional<RequirementsFallback> fallback;
  auto installed = python::run_pip(
      {"-m", "pip", "install", "--progress-bar", "off", "--no-input", "-r", requirements.string()}, interpreter, 3,
      job);
  if (installed) {
    report("installing", "Dependencies updated.");
  } else if (installed.error().message == "cancelled") {
    return end("cancelled", rollback_comfy_code(*folder, *head, "the requirements install", state.installers));
  } else {
    core::say("[Update] Requirements warning: " + installed.error().message);
    fallback = RequirementsFallback{folder->string(), python::explain_pip_spawn_failure(installed.error())};
    report("installing", requirements_fallback_text(fallback->folder, fallback->reason));
    report("installing", "Not every dependency updated. Checking what is really missing.\n\n" +
                             installed.error().message);
  }

  // 14. The environment check.
  report("installing", "Step 3/3: Checking that the environment really starts...");
  if (auto checked = python::check_comfy_env(interpreter, *folder, requirements, job); !checked) {
    if (checked.error().message == "cancelled") {
      return end("cancelled", rollback_comfy_code(*folder, *head, "the environment check", state.installers));
    }
    core::log::error(kComfyJobLogTarget, "comfyui update left an environment that does not import");
    return end("error", "ComfyUI was updated, but its Python environment is not usable.\n\n" + checked.error().message);
  }

  // 15. Start ComfyUI again.
  core::say("[Update] ComfyUI update complete");
  report("installing", "Starting ComfyUI again...");
  auto outcome = update_outcome_text(start_comfyui_process(state));
  auto notice = comfy_job_notice(outcome.text, fallback);
  if (outcome.start_failed) notice.kind = "warn";
  set_comfy_notice(record, notice);
  end("complete", outcome.text);
}

}  // namespace velto::comfy
