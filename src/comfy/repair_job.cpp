/*
 * Rebuilds ComfyUI's venv while keeping the old one on disk until the new one has proved that it
 * starts. start_comfy_repair claims the job slot, refuses what cannot be repaired, stops ComfyUI
 * and leaves the work to a detached thread. There repair_comfy_env_job renames the old venv aside,
 * builds and fills a new one and checks it; a failure or cancel in that stretch goes through
 * restore_previous_venv. After the check the old venv is given up, and custom nodes are restored
 * without a way back.
 */
#include "comfy/repair_job.h"

#include <cerrno>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "comfy/comfy_locate.h"
#include "comfy/comfy_python.h"
#include "comfy/disk_space.h"
#include "comfy/node_restore.h"
#include "comfy/venv_in_use.h"
#include "core/fs_utils.h"
#include "core/logging.h"
#include "process/tree_kill.h"
#include "python/env_check.h"
#include "python/pip_runner.h"
#include "python/private_python_reporter.h"
#include "python/private_python_setup.h"
#include "python/venv_create.h"
#include "python/venv_rotation.h"
#include "voice/stop_whisper_server.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && !error;
}

// Covers the Windows layout and the versioned one, such as lib/python3.11/site-packages.
// Candidates may be missing or name the same folder twice; the caller sorts that out.
std::vector<fs::path> site_packages_candidates(const fs::path& venv) {
  std::vector<fs::path> candidates{venv / "Lib" / "site-packages", venv / "lib" / "site-packages"};
  auto versioned = [&](const fs::path& lib) {
    std::error_code error;
    // A missing lib folder sets the error and adds nothing.
    for (fs::directory_iterator it(lib, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      candidates.push_back(it->path() / "site-packages");
    }
  };
  versioned(venv / "lib");
  candidates.push_back(venv / "lib64" / "site-packages");
  versioned(venv / "lib64");
  return candidates;
}

std::string in_use_text(const fs::path& venv) {
  return fmt::format(
      "Could not rebuild the environment: something is still using the existing venv folder at {}. This usually "
      "means ComfyUI is still running, including a copy started outside Velto AI. Close ComfyUI first, then retry. "
      "Nothing was changed.",
      venv.string());
}

// Deleting a venv can take long, so the job does not wait for it. The thread owns its copy of the
// path, and a failure is only logged.
void delete_in_background(fs::path folder) {
  std::thread([folder = std::move(folder)] {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
      core::log::warn(kComfyJobLogTarget, "a failed rebuild's half-built venv could not be deleted",
                      {{"folder", folder.string()}, {"error", error.message()}});
    }
  }).detach();
}

}  // namespace

// Must run while the old venv is still in place, since it looks for marker files on disk.
std::vector<VenvPassenger> find_venv_passengers(const fs::path& venv) {
  std::set<fs::path> folders;
  for (const auto& candidate : site_packages_candidates(venv)) {
    if (!is_folder(candidate)) continue;
    std::error_code error;
    // lib64 is often a link to lib, so resolved paths let the set drop the double. If resolving
    // fails, the path is used as it stands.
    fs::path canonical = fs::canonical(candidate, error);
    folders.insert(error ? candidate : canonical);
  }
  std::vector<VenvPassenger> found;
  for (const auto& passenger : kVenvPassengers) {
    for (const auto& folder : folders) {
      if (exists_quietly(folder / passenger.marker)) {
        found.push_back(passenger);
        // A passenger found in two folders is still listed once.
        break;
      }
    }
  }
  return found;
}

// Undoes a rotation in two renames: the new venv moves out of the way, then the previous one takes
// its name back. With no previous venv only the first step applies. Trouble in either step is
// added below the given line, and the status stays as passed.
void restore_previous_venv(const VenvRotation& rotation, std::string_view status, std::string_view line,
                           core::Guarded<core::InstallStatus>& record) {
  std::string problem;
  bool put_back = true;
  if (exists_quietly(rotation.venv)) {
    fs::path failed = rotation.comfy_folder / python::staging_suffix(python::kFailedVenvPrefix);
    std::error_code error;
    // A rename frees the name "venv" at once, whereas deleting the folder in place would hold up
    // the restore.
    fs::rename(rotation.venv, failed, error);
    if (error) {
      problem = python::remove_old_venv(rotation.venv, error);
      put_back = false;
    } else {
      delete_in_background(failed);
    }
  }
  // Moving the old venv back needs the name to be free, so this is skipped when the new one could
  // not be moved away.
  if (put_back && rotation.previous) {
    std::error_code error;
    fs::rename(*rotation.previous, rotation.venv, error);
    if (error) {
      problem = fmt::format(
          "Your previous environment could not be restored: {}. It is still on disk at {}; rename that folder to "
          "\"venv\" manually to recover it.",
          python::remove_old_venv(*rotation.previous, error), rotation.previous->string());
    }
  }
  std::string text(line);
  if (!problem.empty()) text += "\n\n" + problem;
  core::set_install_phase(record, status, text);
}

core::Result<nlohmann::ordered_json> start_comfy_repair(ComfyMembers state, ComfyJobParams params) {
  auto begun = try_begin_comfy_job(ComfyJobKind::kRepair);
  if (auto* busy = std::get_if<ComfyJobBusy>(&begun)) {
    // A second repair request is answered as a normal reply, not an error, since the wanted job is
    // already running. A different running job is a conflict.
    if (busy->running == ComfyJobKind::kRepair) return nlohmann::ordered_json{{"status", "already_installing"}};
    return core::fail(core::ErrorKind::kUnavailable, comfy_job_conflict_text(ComfyJobKind::kRepair, busy->running));
  }
  ComfyJobGuard guard = std::move(std::get<ComfyJobGuard>(begun));
  std::optional<fs::path> folder;
  // The configured folder wins; the search runs only when none is set.
  if (auto configured = state.comfyui_path->snapshot()) folder = fs::path(*configured);
  if (!folder) folder = find_comfyui_path();
  if (!folder) {
    return core::fail(core::ErrorKind::kNotFound,
                      "ComfyUI is not installed, so there is no environment to repair. Use Install ComfyUI instead.");
  }
  if (portable_python_for(*folder)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "This is a portable ComfyUI with its own bundled Python. Re-extract the portable package to "
                      "repair it; the app cannot rebuild that environment.");
  }
  std::string python = state.python_path->snapshot();
  // A path through WindowsApps is treated like having no Python at all.
  if (python.empty() || python.find("WindowsApps") != std::string::npos) {
    return core::fail(core::ErrorKind::kNotFound,
                      "no_python: Python must be installed before the environment can be rebuilt. Call "
                      "install_python first.");
  }
  // The record is reset only after the refusals above, so a refused request leaves the last job's
  // record as it was.
  reset_comfy_record(*state.comfyui_install, "installing", "Repairing the ComfyUI environment...");
  core::log::info(kComfyJobLogTarget, "comfyui env repair start");
  std::optional<process::ChildHandle> child;
  {
    // The handle is taken out under the lock and killed after it is released, so other users of
    // the lock do not wait for the kill. The reset is needed because a moved-from optional still
    // counts as holding a value.
    auto held = state.comfyui_child.lock();
    child = std::move(*held);
    held->reset();
  }
  if (child) process::kill_child_tree(*child);
  // Cleared before the thread starts: a cancel left from an earlier job would end this one at
  // once, and clearing it later could wipe out a new cancel.
  state.comfyui_install_cancel->store(false);
  // The thread outlives this call, so it takes its own values. The guard moves in with them and
  // keeps the job slot claimed until the job ends.
  std::thread([state, folder = *folder, python, guard = std::move(guard), params = std::move(params)]() mutable {
    repair_comfy_env_job(state, folder, python, std::move(guard), params);
  }).detach();
  return nlohmann::ordered_json{{"status", "installing"}};
}

void repair_comfy_env_job(ComfyMembers state, fs::path folder, std::string python, ComfyJobGuard guard,
                          const ComfyJobParams& params) {
  auto& record = *state.comfyui_install;
  const auto& cancel = state.comfyui_install_cancel;
  auto report = [&](std::string_view status, std::string_view line) { core::set_install_phase(record, status, line); };
  // For exits that need no venv put back: before the old one is set aside, or after the new one is
  // accepted. The status is written before the slot is released, so a following job cannot have
  // its record overwritten by this one.
  auto end = [&](std::string_view status, std::string_view line) {
    report(status, line);
    end_comfy_job(guard);
  };
  python::PipJob job{state.comfyui_install, cancel, state.installers, params.pip_sleep};
  const fs::path venv = folder / "venv";
  // previous stays empty until the old venv has really been renamed. roll_back holds rotation by
  // reference and so sees the value set later.
  VenvRotation rotation{folder, venv, std::nullopt};
  auto roll_back = [&](std::string_view status, std::string_view line) {
    restore_previous_venv(rotation, status, line, record);
    end_comfy_job(guard);
  };

  // Runs before had_venv is read, so that check sees the folder as this call leaves it.
  python::restore_orphaned_venv(folder);
  const std::string missing_requirements = fmt::format(
      "The folder {} has no requirements.txt, so it is not a complete ComfyUI checkout and the environment cannot be "
      "rebuilt from it. Rename or delete that folder and install ComfyUI again.",
      folder.string());
  fs::path requirements = folder / "requirements.txt";
  if (!exists_quietly(requirements)) return end("error", missing_requirements);
  if (cancel->load()) return end("cancelled", "Repair cancelled before anything was changed.");

  bool had_venv = exists_quietly(venv);
  auto disks = params.disks();
  if (had_venv) {
    // When no disk is matched to the folder, the space check is skipped and the repair goes on.
    if (auto disk = disk_for_folder(folder, disks)) {
      uint64_t size = core::dir_size(venv);
      uint64_t needed = size + kComfyNeedsBytes;
      if (disk->available < needed) {
        return end("error",
                   fmt::format("Not enough free space to rebuild this environment. The existing environment is about "
                               "{} GB, and building a new one alongside it before the old one is removed needs about "
                               "5 GB more ({} GB total); only {} GB is free on {}. Free up space and try again; "
                               "nothing was changed.",
                               gib_text(size), gib_text(needed), gib_text(disk->available), disk->mount));
      }
    }
  }
  // A warning only; the job continues.
  if (auto warning = low_disk_warning(folder, disks)) report("installing", *warning);

  auto torch = choose_torch_index(params.torch_index);
  auto choice = choose_python_for_torch(python, torch.index_address, torch.packages,
                                        "press \"Repair environment\" again", true, params.torch_python);
  core::PrivatePythonReporter reporter(state.comfyui_install, cancel);
  python::ReporterObserver observer(reporter);
  // The Python is settled while the old venv is untouched, so a failure here needs no rollback.
  auto chosen = explain_no_torch_python(
      choice, python, observer, [&](std::string_view line) { report("installing", line); }, params.torch_python,
      params.private_python);
  if (!chosen) {
    if (chosen.error().message == "cancelled") {
      return end("cancelled", "Repair cancelled while Velto AI's own Python was being set up. Nothing was changed.");
    }
    return end("error", chosen.error().message);
  }

  // Read before the rename below, because afterwards this path holds a new venv without these
  // packages.
  auto passengers = find_venv_passengers(venv);
  if (!passengers.empty()) {
    std::string labels;
    for (size_t i = 0; i < passengers.size(); ++i) labels += std::string(i ? " and " : "") + std::string(passengers[i].label);
    core::log::info(kComfyJobLogTarget, "comfyui repair will rebuild venv passengers", {{"passengers", labels}});
    report("installing", fmt::format("This venv also holds {}. Rebuilding it removes them, so Velto AI will reinstall "
                                     "them once the new environment is verified; do not close the app until that "
                                     "step is done.",
                                     labels));
  }
  if (had_venv) {
    // The server runs from this venv, so it has to stop before the in-use check, which could
    // otherwise find it and refuse the repair. The lock is held through the stop, so no other
    // holder can touch the child meanwhile.
    auto held = state.whisper_server->lock();
    if (held->child) {
      report("installing",
             "Stopping the voice-input server, which runs from the existing environment. It restarts by itself the "
             "next time you use voice input.");
      voice::stop_whisper_server(*held);
    }
  }

  report("installing", "Step 1/4: Setting the existing environment aside...");
  if (had_venv) {
    // Linux lets a folder be renamed while programs run from it, so a successful rename would not
    // prove that the venv is free.
    if (process_using_folder(venv)) return end("error", in_use_text(venv));
    // The new name is in the same parent folder, so the rename normally moves the venv without
    // copying it.
    fs::path previous = venv.parent_path() / python::staging_suffix(python::kOldVenvPrefix);
    std::error_code error;
    fs::rename(venv, previous, error);
    if (error) {
      int code = error.value();
      // These codes are reported as the venv being in use; others get their own text.
      if (code == EBUSY || code == ETXTBSY || code == EACCES || code == EPERM) return end("error", in_use_text(venv));
      return end("error", python::remove_old_venv(venv, error));
    }
    // From here until the new environment passes its check, each failing exit must use roll_back,
    // or the user is left without the old venv.
    rotation.previous = previous;
  }

  auto built = python::create_venv(folder, *chosen, cancel, state.installers);
  if (!built) {
    if (built.error() == "cancelled") {
      return roll_back("cancelled",
                       "Repair cancelled while the new environment was being built. Your previous environment was "
                       "restored.");
    }
    return roll_back("error", "Building the new environment failed. Your previous environment was restored.\n\n" +
                                  built.error());
  }
  std::string interpreter = built->string();

  report("installing", "Step 2/4: " + torch.message);
  report("installing", "Downloading PyTorch into the new environment (~2 GB). Live pip output below.");
  if (auto done = python::pip_install(torch.pip_args, interpreter, job); !done) {
    if (done.error() == "cancelled") {
      return roll_back("cancelled",
                       "Repair cancelled during the PyTorch download. Your previous environment was restored.");
    }
    return roll_back("error", "PyTorch installation failed. Your previous environment was restored.\n\n" + done.error());
  }
  report("installing", "PyTorch installed.");

  // Checked again because the download takes long enough for the folder to change in the meantime.
  if (!exists_quietly(requirements)) return roll_back("error", missing_requirements);
  report("installing", "Step 3/4: Installing ComfyUI dependencies into the new environment...");
  // A failed requirements install does not end the job: the start check in step 4 decides whether
  // the environment is usable. The reason is kept for the closing notice.
  std::optional<RequirementsFallback> fallback;
  auto installed = python::run_pip(
      {"-m", "pip", "install", "--progress-bar", "off", "--no-input", "-r", requirements.string()}, interpreter, 3,
      job);
  if (installed) {
    report("installing", "Dependencies installed.");
  } else if (installed.error().message == "cancelled") {
    return roll_back("cancelled",
                     "Repair cancelled during the requirements install. Your previous environment was restored.");
  } else {
    fallback = RequirementsFallback{folder.string(), python::explain_pip_spawn_failure(installed.error())};
    report("installing", requirements_fallback_text(fallback->folder, fallback->reason));
    report("installing", "Not every dependency installed. Checking what is really missing.\n\n" +
                             installed.error().message);
  }

  // Gathers passenger labels here and node names later, for one closing message.
  std::vector<std::string> not_restored;
  // Reinstalled before the start check, so the check also covers what they change. A failure is
  // noted and the loop goes on, but a cancel still rolls everything back.
  for (const auto& passenger : passengers) {
    report("installing", fmt::format("Reinstalling {} into the new environment...", passenger.label));
    auto done = python::pip_install(
        {"-m", "pip", "install", "--progress-bar", "off", "--no-input", std::string(passenger.package)}, interpreter,
        job);
    if (done) {
      report("installing", fmt::format("{} is back.", passenger.label));
    } else if (done.error() == "cancelled") {
      return roll_back("cancelled", fmt::format("Repair cancelled while reinstalling {}. Your previous environment "
                                                "was restored.",
                                                passenger.label));
    } else {
      core::log::error(kComfyJobLogTarget, "venv passenger reinstall failed after comfyui repair",
                       {{"passenger", std::string(passenger.package)}, {"error", done.error()}});
      report("installing", fmt::format("Could not reinstall {}: {}", passenger.label, done.error()));
      not_restored.emplace_back(passenger.label);
    }
  }

  report("installing", "Step 4/4: Checking that the new environment really starts...");
  // The last point at which the old venv can come back.
  if (auto checked = python::check_comfy_env(interpreter, folder, requirements, job); !checked) {
    if (checked.error().message == "cancelled") {
      return roll_back("cancelled",
                       "Repair cancelled during the environment check. Your previous environment was restored.");
    }
    core::log::error(kComfyJobLogTarget, "comfyui env repair built an environment that does not import");
    return roll_back("error",
                     "The new environment was built, but it still does not start, so your previous environment was "
                     "restored instead of being replaced with one that does not work either.\n\n" +
                         checked.error().message);
  }

  report("installing", "Removing the previous, now-replaced environment...");
  // Only after a passed check is the old venv handed over for removal. previous is empty when
  // there was no venv at the start.
  python::spawn_named_thread(folder, rotation.previous);

  if (is_folder(folder / "custom_nodes")) {
    auto nodes = restore_custom_nodes(folder, interpreter, job);
    // The record already holds the final status, so only the slot is released; calling end would
    // overwrite that status.
    if (!nodes) {
      end_comfy_job(guard);
      return;
    }
    not_restored.insert(not_restored.end(), nodes->begin(), nodes->end());
  }

  std::string notice_text;
  std::string last_line;
  if (!not_restored.empty()) {
    std::string list;
    // Two entries "a" and "b" become "a, b".
    for (size_t i = 0; i < not_restored.size(); ++i) list += (i ? ", " : "") + not_restored[i];
    notice_text = fmt::format("Repair finished, but {} could not be fully restored.", list);
    last_line = fmt::format(
        "ComfyUI's environment is repaired and can be started again, but {} could not be fully restored into the new "
        "venv. Voice packages: reinstall from Settings. Custom nodes: reinstalling the node's own dependencies from "
        "its README, or reinstalling the node, usually fixes it.",
        list);
  } else {
    notice_text = "Repair finished. ComfyUI is ready.";
    last_line = "Environment repaired. ComfyUI now runs from its own venv; start it again.";
  }
  // Set before end, which releases the slot; afterwards another job may already be using the
  // record.
  set_comfy_notice(record, comfy_job_notice(notice_text, fallback));
  end("complete", last_line);
}

}  // namespace velto::comfy
