/*
 * Installs ComfyUI in the background and reports progress through a shared record.
 * start_comfy_install claims the job slot, resets the record and the cancel flag, and hands the
 * slot's guard to a detached thread running install_comfy_job. That body clones or pulls, picks or
 * creates the Python environment, installs PyTorch and then the requirements, and checks the
 * result before it saves the folder. Each return of the body goes through its stop lambda.
 * Cancelling is cooperative: the flag is polled while git clones, handed to the venv and pip
 * helpers, and read again between steps.
 */
#include "comfy/install_job.h"

#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "comfy/comfy_python.h"
#include "comfy/git_run.h"
#include "core/console_line.h"
#include "core/lossy_utf8.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "process/child_env_scrub.h"
#include "process/job_group.h"
#include "process/output_pumps.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/git_detect.h"
#include "python/pip_runner.h"
#include "python/private_python_reporter.h"
#include "python/private_python_setup.h"
#include "python/venv_create.h"
#include "python/venv_python.h"
#include "python/venv_rotation.h"
#include "python/env_check.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

// How the clone ended. kFailed means git ran and reported failure; kStartFailed and kWaitFailed
// mean the process call itself failed. kDone and kCancelled leave text empty.
struct CloneOutcome {
  enum class Kind { kDone, kFailed, kCancelled, kStartFailed, kWaitFailed } kind = Kind::kDone;
  std::string text;  // git's standard error, or the error text
};

// git clone, polled so that a cancel is seen within one poll; both pipes are
// drained on their own threads while it runs.
CloneOutcome run_clone(const fs::path& folder, ComfyMembers& state, const ComfyJobParams& params) {
  auto command = core::git_command();
  command.arg("clone").arg(kComfyCloneUrl).arg(folder.string());
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = process::Stdio::kPipe;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = process::spawn_child(command);
  if (!child) return {CloneOutcome::Kind::kStartFailed, core::error_text(child.error())};
  process::InstallerChildGuard registered(state.installers, child->id());
  process::assign_to_job_object(child->id());
  auto out_fd = child->take_stdout();
  auto err_fd = child->take_stderr();
  std::string err;
  auto ignore = [](const std::string&) {};
  std::thread out_reader([fd = out_fd.get(), &ignore] { core::collecting_line_pump(fd, ignore); });
  std::thread err_reader([&] { err = core::collecting_line_pump(err_fd.get(), ignore); });
  // Each return after the threads have started must call this first: they use err, err_fd and
  // ignore from this frame, and destroying a joinable std::thread ends the program. err may be
  // read only after it.
  auto join = [&] {
    out_reader.join();
    err_reader.join();
  };
  for (;;) {
    if (state.comfyui_install_cancel->load()) {
      // The kill comes before the join because the readers return only when the pipes reach their
      // end; joining first would wait for the whole clone.
      process::kill_child_tree(*child);
      join();
      return {CloneOutcome::Kind::kCancelled, {}};
    }
    auto ended = child->try_wait();
    if (!ended) {
      process::kill_child_tree(*child);
      join();
      return {CloneOutcome::Kind::kWaitFailed, core::error_text(ended.error())};
    }
    // An empty value means git is still running and leads to the sleep below; a filled one holds
    // its exit status.
    if (*ended) {
      join();
      if ((*ended)->success()) return {CloneOutcome::Kind::kDone, {}};
      return {CloneOutcome::Kind::kFailed, process::lossy_utf8(err)};
    }
    std::this_thread::sleep_for(params.clone_poll);
  }
}

}  // namespace

// .git is tested first, so a folder with main.py but no .git is still kind 2, and so is a folder
// that does not exist.
int clone_target_kind(const fs::path& folder) {
  if (!exists_quietly(folder / ".git")) return 2;
  return exists_quietly(folder / "main.py") ? 0 : 1;
}

// Any kind other than 1 gets the second text, so the caller has to sort out kind 0 before calling.
std::string clone_target_refusal_text(const fs::path& folder, int kind) {
  if (kind == 1) {
    return fmt::format(
        "{} is a git repository, but it is not a ComfyUI checkout (no main.py). Velto AI will not install into it — "
        "pick an empty folder, or delete this one first if it is a failed download.",
        folder.string());
  }
  return fmt::format(
      "{} already exists and is not a ComfyUI checkout. git refuses to clone into a non-empty folder, and Velto AI "
      "will not install on top of files it did not put there. Pick an empty folder, or move this one aside and "
      "retry.",
      folder.string());
}

bool has_main_py(const fs::path& folder) { return exists_quietly(folder / "main.py"); }

// An empty HOME counts like an unset one.
fs::path default_comfy_install_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / "ComfyUI";
  return fs::path("ComfyUI");
}

// The text starts with a space because it is appended straight after the last sentence of the
// notice.
std::string config_save_failure_note(const core::Error& error) {
  return " The ComfyUI folder could not be saved in config.json (" + core::error_text(error) +
         "), so set it again under Settings, AI Backends after a restart.";
}

// The reply "installing" only means that the thread was started; how the install ends is found in
// the record.
core::Result<nlohmann::ordered_json> start_comfy_install(ComfyMembers state, std::optional<std::string> install_path,
                                                         ComfyJobParams params) {
  // An empty path means that no folder was chosen, so it falls to the default instead of failing
  // the full-path check.
  if (install_path && install_path->empty()) install_path.reset();
  if (install_path && !fs::path(*install_path).is_absolute()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "The install folder must be a full path.");
  }
  // The slot is claimed before the record and the cancel flag are touched, so a refused start
  // leaves the running job's messages and flag alone. A second install gets a normal reply, while
  // an update or repair in progress gives an error.
  auto begun = try_begin_comfy_job(ComfyJobKind::kInstall);
  if (auto* busy = std::get_if<ComfyJobBusy>(&begun)) {
    if (busy->running == ComfyJobKind::kInstall) return nlohmann::ordered_json{{"status", "already_installing"}};
    return core::fail(core::ErrorKind::kUnavailable, comfy_job_conflict_text(ComfyJobKind::kInstall, busy->running));
  }
  ComfyJobGuard guard = std::move(std::get<ComfyJobGuard>(begun));
  auto& record = *state.comfyui_install;
  reset_comfy_record(record, "installing", "Starting ComfyUI installation...");
  core::log::info(kComfyJobLogTarget, "comfyui install start");
  // Without this, a cancel left over from an earlier job would stop the new one at its first
  // check.
  state.comfyui_install_cancel->store(false);

  fs::path folder = install_path ? fs::path(*install_path) : default_comfy_install_folder();
  if (auto warning = low_disk_warning(folder, params.disks())) {
    record.lock()->logs.push_back(*warning);
  }
  std::string python = state.python_path->snapshot();
  // WindowsApps is where Windows keeps the Store's python alias, which may open the Store instead
  // of running an interpreter, so such a path counts as no Python.
  if (python.empty() || python.find("WindowsApps") != std::string::npos) {
    core::set_install_phase(record, "error",
                            "Python is not installed on this machine. Install Python first (Settings → ComfyUI → "
                            "Install Python, or click 'Install Python' in the onboarding ComfyUI step), then retry "
                            "the ComfyUI install.");
    core::log::error(kComfyJobLogTarget, "comfyui install aborted: no usable python");
    // No thread takes over the guard on this path, so the slot is given back here, once the record
    // shows the error.
    end_comfy_job(guard);
    return core::fail(core::ErrorKind::kNotFound,
                      "no_python: Python must be installed before ComfyUI. Call install_python first.");
  }
  // The thread outlives this call, so the lambda owns what it needs by copy or move; mutable lets
  // the guard be moved on into the job. state still holds references, so the application record
  // must outlive the thread.
  std::thread([state, folder, python, guard = std::move(guard), params = std::move(params)]() mutable {
    install_comfy_job(state, folder, python, std::move(guard), params);
  }).detach();
  return nlohmann::ordered_json{{"status", "installing"}};
}

void install_comfy_job(ComfyMembers state, fs::path folder, std::string python, ComfyJobGuard guard,
                       const ComfyJobParams& params) {
  auto& record = *state.comfyui_install;
  const auto& cancel = state.comfyui_install_cancel;
  auto report = [&](std::string_view status, std::string_view line) { core::set_install_phase(record, status, line); };
  auto cancelled = [&] { return cancel->load(); };
  // The last status is written before the slot is released; the other way round, a job starting
  // next could have its fresh record overwritten by this line.
  auto stop = [&](std::string_view status, std::string_view line) {
    report(status, line);
    end_comfy_job(guard);
  };
  python::PipJob job{state.comfyui_install, cancel, state.installers, params.pip_sleep};

  // Preparation
  if (cancelled()) return stop("cancelled", "Install cancelled before it started.");
  // This has to come before find_venv_python below, which decides from what is on disk whether a
  // new venv is created.
  python::restore_orphaned_venv(folder);
  auto git = python::probe_git_version();
  // Only kMissing ends the job; any other probe result with a hint is reported and the clone is
  // still tried.
  if (git == python::GitProbe::kMissing) {
    return stop("error", python::git_missing_hint(git).value_or("Git is not installed."));
  }
  if (auto hint = python::git_missing_hint(git)) report("downloading", *hint);

  // Step 1: repository
  core::say("[Install] Cloning ComfyUI to " + folder.string());
  report("downloading", "Step 1/4: Downloading ComfyUI repository...");
  auto clone = run_clone(folder, state, params);
  switch (clone.kind) {
    case CloneOutcome::Kind::kStartFailed: {
      std::string text = "Git is not installed or not in PATH: " + clone.text;
      core::say("[Install] " + text);
      return stop("error", text);
    }
    case CloneOutcome::Kind::kCancelled:
      return stop("cancelled", "Install cancelled during git clone.");
    case CloneOutcome::Kind::kWaitFailed:
      return stop("error", "git wait failed: " + clone.text);
    case CloneOutcome::Kind::kDone:
      core::say("[Install] Git clone successful");
      report("installing", "Repository cloned successfully.");
      break;
    // A failed clone need not be a failed install, since git also refuses a folder that exists and
    // is not empty. Only that case goes on, and only if the folder is a ComfyUI checkout, so
    // installing again over an existing copy becomes an update.
    case CloneOutcome::Kind::kFailed: {
      if (clone.text.find("already exists") == std::string::npos) {
        std::string text = "Git clone failed: " + clone.text;
        core::say("[Install] " + text);
        return stop("error", text);
      }
      int kind = clone_target_kind(folder);
      if (kind != 0) {
        core::log::error(kComfyJobLogTarget, "comfyui install refused an unusable clone target",
                         {{"folder", folder.string()}, {"kind", kind}});
        return stop("error", clone_target_refusal_text(folder, kind));
      }
      core::say("[Install] ComfyUI directory already exists, updating...");
      report("installing", "ComfyUI already exists, pulling latest...");
      // run_git does not look at the cancel flag, so this is the last check until the pull has
      // ended.
      if (cancelled()) return stop("cancelled", "Install cancelled.");
      auto pull = run_git(folder, {"pull"}, state.installers);
      // Neither a pull that cannot run nor one that fails ends the job: the folder has .git and
      // main.py, so the later steps can work with what is there.
      if (!pull) {
        report("installing", fmt::format("Could not run git pull ({}), continuing with the ComfyUI already on disk.",
                                         core::error_text(pull.error())));
      } else if (pull->exit_code != 0) {
        std::string err(core::trim(pull->err));
        // Cut at a character boundary: the first 400 characters.
        size_t chars = 0, at = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With 500
        // two-byte characters the loop stops at the 401st lead byte with at = 800, which keeps 400
        // whole characters; a shorter text runs to its end and is kept whole.
        for (; at < err.size(); ++at) {
          if ((static_cast<unsigned char>(err[at]) & 0xC0) == 0x80) continue;
          if (chars == 400) break;
          ++chars;
        }
        report("installing",
               "git pull did not succeed, continuing with the ComfyUI already on disk. If nodes are missing "
               "afterwards, update it manually.\n" +
                   err.substr(0, at));
      } else {
        report("installing", "Repository updated to the latest ComfyUI.");
      }
      break;
    }
  }

  // Step 2: environment and PyTorch
  if (cancelled()) return stop("cancelled", "Install cancelled after clone.");
  // The folder's own environment decides this step: one whose interpreter is missing is an error
  // and is not replaced, a usable one is kept, and only when none is found is a venv created.
  auto own = python::find_venv_python(folder);
  if (own.kind == python::VenvPython::Kind::kMissingInterpreter) {
    return stop("error", comfy_missing_python_text(own.env_dir, own.interpreter));
  }
  // The PyTorch build is chosen before the interpreter, because its index address and package list
  // are what the Python is matched against.
  auto torch = choose_torch_index(params.torch_index);
  std::string interpreter;
  if (own.kind == python::VenvPython::Kind::kNotFound) {
    auto choice = choose_python_for_torch(python, torch.index_address, torch.packages, "press Install ComfyUI again",
                                          true, params.torch_python);
    core::PrivatePythonReporter reporter(state.comfyui_install, cancel);
    python::ReporterObserver observer(reporter);
    // The configured Python is only a candidate here; the value that comes back is the interpreter
    // the venv is built from.
    auto chosen = explain_no_torch_python(
        choice, python, observer, [&](std::string_view line) { report("installing", line); }, params.torch_python,
        params.private_python);
    if (!chosen) {
      // The helpers report a cancel as an error with the text "cancelled", so it is compared
      // first; otherwise the user's own cancel would be recorded as an error.
      if (chosen.error().message == "cancelled") {
        return stop("cancelled", "Install cancelled while Velto AI's own Python was being set up.");
      }
      return stop("error", chosen.error().message);
    }
    report("installing",
           "Creating an isolated Python environment at ComfyUI/venv, so PyTorch and the ComfyUI packages never mix "
           "with other Python software on this machine …");
    auto venv = python::create_venv(folder, *chosen, cancel, state.installers);
    if (!venv) {
      if (venv.error() == "cancelled") return stop("cancelled", "Install cancelled while the venv was being created.");
      return stop("error", "venv creation failed.\n\n" + venv.error());
    }
    interpreter = venv->string();
    report("installing", fmt::format("venv ready, using {} for the install.", interpreter));
  } else {
    std::string env_python = own.interpreter.string();
    auto choice = choose_python_for_torch(env_python, torch.index_address, torch.packages,
                                          "press Install ComfyUI again", false, params.torch_python);
    // An existing environment is never swapped for another Python: if the choice gives an error,
    // the job stops and the environment stays as it is.
    auto kept = python_choice_text(choice, env_python);
    if (!kept) return stop("error", kept.error().message);
    interpreter = env_python;
    report("installing", fmt::format("This ComfyUI already has its own environment. Installing into {}.", interpreter));
  }
  core::say(torch.message);
  report("installing", "Step 2/4: " + torch.message);
  report("installing",
         "Downloading PyTorch + Torchvision + Torchaudio (~2 GB total). On a typical home connection this takes "
         "10–15 minutes; on slower links it can be longer. Live pip output below — if you see new lines appearing, "
         "the install is making progress, not hung.");
  // PyTorch goes in before requirements.txt, so that pip can find the build from the chosen index
  // already in place. A failure here ends the job, unlike one in the requirements step.
  if (auto torch_done = python::pip_install(torch.pip_args, interpreter, job); !torch_done) {
    if (torch_done.error() == "cancelled") return stop("cancelled", "Install cancelled during PyTorch download.");
    std::string text = "PyTorch installation failed.\n\n" + torch_done.error();
    core::say("[Install] " + text);
    return stop("error", text);
  }
  report("installing", "PyTorch installed successfully.");

  // Step 3: requirements
  if (cancelled()) return stop("cancelled", "Install cancelled before requirements install.");
  core::say("[Install] Installing ComfyUI requirements...");
  report("installing", "Step 3/4: Installing ComfyUI dependencies (live pip output below)...");
  fs::path requirements = folder / "requirements.txt";
  if (!exists_quietly(requirements)) {
    return stop("error", fmt::format("The folder {} has no requirements.txt, so it is not a complete ComfyUI checkout "
                                     "and its dependencies cannot be installed. Rename or delete that folder and run "
                                     "the install again.",
                                     folder.string()));
  }
  // Stays empty if the requirements install cleanly; otherwise it carries the folder and the
  // reason on to the closing notice.
  std::optional<RequirementsFallback> fallback;
  auto installed = python::run_pip(
      {"-m", "pip", "install", "--progress-bar", "off", "--no-input", "-r", requirements.string()}, interpreter, 3,
      job);
  if (installed) {
    report("installing", "Dependencies installed successfully.");
  } else if (installed.error().message == "cancelled") {
    return stop("cancelled", "Install cancelled during requirements install.");
  } else {
    // A failed requirements install is not final. The job goes on, and the environment check in
    // step 4 decides whether the result can be used.
    core::say("[Install] Requirements install warning: " + installed.error().message);
    fallback = RequirementsFallback{folder.string(), python::explain_pip_spawn_failure(installed.error())};
    report("installing", requirements_fallback_text(fallback->folder, fallback->reason));
    report("installing", "Not every dependency installed. Checking what is really missing.\n\n" +
                             installed.error().message);
  }

  // Step 4: environment check and completion
  if (!has_main_py(folder)) {
    core::log::error(kComfyJobLogTarget, "comfyui install produced no main.py", {{"folder", folder.string()}});
    return stop("error", fmt::format("The install finished but {} has no main.py, so there is no ComfyUI to start. "
                                     "Nothing was saved as your ComfyUI path. Check the log above for the step that "
                                     "failed, then retry into an empty folder.",
                                     folder.string()));
  }
  if (cancelled()) return stop("cancelled", "Install cancelled before the environment check.");
  report("installing", "Step 4/4: Checking that the environment really starts...");
  if (auto checked = python::check_comfy_env(interpreter, folder, requirements, job); !checked) {
    if (checked.error().message == "cancelled") {
      return stop("cancelled", "Install cancelled during the environment check.");
    }
    core::log::error(kComfyJobLogTarget, "comfyui install finished with an environment that does not import",
                     {{"folder", folder.string()}, {"error", checked.error().message}});
    return stop("error", "ComfyUI was downloaded, but its Python environment is not usable.\n\n" +
                             checked.error().message);
  }

  core::say("[Install] ComfyUI installation complete");
  // The path is set only after the check has passed, so a failed or cancelled install leaves the
  // earlier setting alone. It is set in memory first, so the running program has the new folder
  // even if config.json cannot be written.
  state.comfyui_path->set(folder.string());
  auto saved = core::update_config([&](nlohmann::json& config) { config["comfyui_path"] = folder.string(); });
  auto notice = comfy_job_notice("Install finished. ComfyUI is ready to start.", fallback);
  if (!saved) {
    core::log::error(kComfyJobLogTarget, "comfyui install could not save the folder in config.json",
                     {{"error", core::error_text(saved.error())}});
    // The install itself worked, so a failed save only turns the notice into a warning; the status
    // still becomes "complete".
    notice.kind = "warn";
    notice.notice += config_save_failure_note(saved.error());
  }
  // The notice is stored before the final status, so whoever sees "complete" can already find it.
  set_comfy_notice(record, notice);
  stop("complete", "ComfyUI installed successfully!");
}

}  // namespace velto::comfy
