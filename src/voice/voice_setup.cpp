#include "voice/voice_setup.h"

#include <system_error>

#include "core/errors.h"
#include "core/logging.h"
#include "core/sha256_file.h"
#include "platform/installer_layer.h"
#include "process/spawn.h"
#include "voice/child_output.h"
#include "voice/hub_model_files.h"
#include "voice/voice_download.h"
#include "voice/voice_install.h"
#include "voice/voice_requirements.h"

namespace velto::voice {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogTarget = "velto_ai::commands::voice_loop::setup";

std::unexpected<core::Error> failure(std::string text) { return core::fail(core::ErrorKind::kOther, std::move(text)); }

bool is_cancel(const core::Error& error) { return error.message == "cancelled"; }

std::string mb_text(uint64_t bytes) { return std::to_string(megabytes(bytes)); }

// Everything one run shares between its steps.
struct Run {
  const VoiceSetupJob& job;
  DownloadClient client;
  VoiceInstallState state;

  core::Guarded<VoiceSetupStatus>& status() const { return *job.handles.status; }
  const std::atomic<bool>& cancel() const { return *job.handles.cancel; }
  fs::path entry(std::string_view name) const { return job.install_dir / name; }
  core::Status save() const { return save_voice_install_state(state, job.install_dir); }
};

std::optional<std::string> probe(const Run& run, const fs::path& interpreter) {
  return run.job.tools.python_version ? run.job.tools.python_version(interpreter) : std::nullopt;
}

bool venv_works(const Run& run) { return run.job.tools.venv_works && run.job.tools.venv_works(run.job.install_dir); }

fs::path join_exe(const fs::path& folder, std::string_view exe) {
  fs::path path = folder;
  size_t start = 0;
  while (start <= exe.size()) {
    size_t end = exe.find('/', start);
    if (end == std::string_view::npos) end = exe.size();
    std::string_view part = exe.substr(start, end - start);
    if (!part.empty() && part != ".") path /= std::string(part);
    start = end + 1;
  }
  return path;
}

core::Result<fs::path> ensure_voice_python(Run& run, const std::string& version, const PythonBuild& build) {
  const fs::path interpreter = join_exe(run.entry("python"), build.exe);
  if (auto found = probe(run, interpreter); found && *found == version) {
    push_setup_log(run.status(), "Python " + version + " is already there.");
    if (run.state.python_version != version) {
      TRY(remove_voice_path(run.entry("venv")));
      run.state.python_version = version;
      run.state.requirements_sha256.clear();
      TRY(run.save());
    }
    return interpreter;
  }
  set_setup_phase(run.status(), SetupPhase::kPython,
                  "Downloading Python " + version + " (" + mb_text(build.file.size) + " MB).");
  run.state.python_version.clear();
  run.state.requirements_sha256.clear();
  TRY(run.save());
  for (const char* name : {"venv", "python", "python.partial"}) TRY(remove_voice_path(run.entry(name)));

  set_setup_current_file(run.status(), "Python");
  const fs::path archive = run.entry("python.tar.gz");
  const uint64_t size = build.file.size;
  TRY(fetch_voice_file_blocking(run.client, run.cancel(), build.file, archive, "Python",
                                [&run, size](uint64_t bytes) { update_setup_progress(run.status(), bytes, size); }));
  TRY(check_setup_cancel(run.cancel()));

  push_setup_log(run.status(), "Unpacking Python.");
  const fs::path staging = run.entry("python.partial");
  core::Status unpacked = platform::extract_archive_secure(archive, staging);
  if (run.job.tools.move_python_dir) {
    unpacked = run.job.tools.move_python_dir(std::move(unpacked), staging, run.job.install_dir);
  } else if (unpacked) {
    unpacked = core::fail(core::ErrorKind::kUnavailable, "the unpacked Python cannot be moved");
  }
  if (!unpacked) {
    (void)remove_voice_path(staging);
    return failure("Python could not be unpacked into " + run.job.install_dir.string() + ": " +
                   core::error_text(unpacked.error()) +
                   ". Check the free space and that no security program blocks the folder, then run the setup "
                   "again.");
  }
  TRY(remove_voice_path(staging));
  TRY(remove_voice_path(archive));

  auto answered = probe(run, interpreter);
  if (!answered || *answered != version) {
    return failure("The downloaded Python could not be started from " + run.entry("python").string() +
                   ". A security program may be blocking it. Allow the folder and run the setup again.");
  }
  run.state.python_version = *answered;
  TRY(run.save());
  return interpreter;
}

core::Result<ChildOutput> run_python(const Run& run, const fs::path& interpreter, std::vector<std::string> args,
                                     bool keep_stdout) {
  if (!run.job.tools.clean_python) return core::fail(core::ErrorKind::kUnavailable, "no Python runner");
  process::ChildCommand command = run.job.tools.clean_python(interpreter.string());
  for (auto& arg : args) command.arg(std::move(arg));
  command.stdin_mode = process::Stdio::kNull;
  command.stdout_mode = keep_stdout ? process::Stdio::kPipe : process::Stdio::kNull;
  command.stderr_mode = process::Stdio::kPipe;
  auto child = TRY(process::spawn_child(command));
  return collect_child_output(child);
}

core::Status ensure_voice_venv(Run& run, const fs::path& interpreter) {
  if (venv_works(run)) return {};
  set_setup_phase(run.status(), SetupPhase::kEnvironment, "Creating the Python environment.");
  run.state.requirements_sha256.clear();
  TRY(run.save());
  const fs::path venv = run.entry("venv");
  TRY(remove_voice_path(venv));
  auto output = run_python(run, interpreter, {"-m", "venv", venv.string()}, true);
  if (!output) {
    return failure("The Python environment could not be created: " + core::os_error_text(output.error().os_code) +
                   ". Run the setup again.");
  }
  if (output->status.exit_code == 0 && venv_works(run)) return {};
  (void)remove_voice_path(venv);
  const std::string text = core::explain_win_errors(output->out + output->err);
  return failure("The Python environment could not be created in " + venv.string() +
                 ". Check the free space and the folder permissions, then run the setup again.\n\n" +
                 last_output_lines(text, 12));
}

core::Status ensure_voice_packages(Run& run) {
  const fs::path requirements = run.job.resource_dir / "requirements.txt";
  const std::string digest = TRY(core::sha256_file(requirements));
  const bool same = digest == run.state.requirements_sha256;
  if (!run.job.force && same) {
    push_setup_log(run.status(), "The packages are already installed.");
    return {};
  }
  set_setup_phase(run.status(), SetupPhase::kPackages,
                  same ? "Checking the voice packages." : "Installing the voice packages (about 319 MB).");
  run.state.requirements_sha256.clear();
  TRY(run.save());

  const fs::path venv_python = voice_venv_python(run.job.install_dir);
  if (!run.job.tools.pip_install) return failure("The voice packages could not be installed.");
  auto installed = run.job.tools.pip_install(voice_pip_arguments(run.job.install_dir, run.job.resource_dir),
                                             venv_python.string(), run.job.handles.pip, run.job.handles.cancel);
  if (!installed) {
    if (installed.error() == "cancelled") return failure("cancelled");
    return failure("The voice packages could not be installed. Run the setup again; finished downloads are kept.\n\n" +
                   installed.error());
  }
  TRY(check_setup_cancel(run.cancel()));

  push_setup_log(run.status(), "Checking that the packages load.");
  auto check = run_python(run, venv_python, {"-c", std::string(kVoiceImportCheck)}, false);
  if (!check) {
    return failure("The installed packages could not be checked: " + core::os_error_text(check.error().os_code) + ".");
  }
  if (check->status.exit_code != 0) {
    const std::string hint = check->err.find("DLL load failed") != std::string::npos
                                 ? " Install the Microsoft Visual C++ Redistributable (x64) from Microsoft, restart "
                                   "the computer and run the setup again."
                                 : " Run the setup again with the repair option.";
    return failure("The voice packages were installed but do not load." + hint + "\n\n" +
                   last_output_lines(core::explain_win_errors(check->err), 8));
  }
  run.state.requirements_sha256 = digest;
  TRY(run.save());
  (void)remove_voice_path(run.entry("pip-cache"));
  return {};
}

void prune_verified_models(VoiceInstallState& state, const ModelManifest& manifest) {
  std::erase_if(state.verified_models, [&manifest](const auto& item) {
    for (const auto& entry : manifest.models) {
      for (const auto& file : entry.files) {
        if (file.path == item.first && record_belongs_to(file, item.second)) return false;
      }
    }
    return true;
  });
}

std::string setup_model_file_label(const ModelEntry& model, const ModelFile& file) {
  return model.name + " (" + file.path + ")";
}

core::Status ensure_voice_models(Run& run, const std::vector<ModelEntry>& models) {
  const fs::path& dir = run.job.install_dir;
  if (run.job.force) run.state.verified_models.clear();
  bool all_verified = true;
  for (const auto& model : models) {
    for (const auto& file : model.files) {
      all_verified = all_verified && model_file_verified(dir, run.state.verified_models, file);
    }
  }
  if (all_verified) {
    push_setup_log(run.status(), "The voice models are already installed.");
    return {};
  }
  // What every file must be, known before the first byte of any: its pin, the
  // size verified before, or the hub's listing of a file the list leaves to it.
  std::vector<FileSpec> expected;
  uint64_t total = 0;
  bool any_missing = false;
  for (const auto& model : models) {
    for (const auto& file : model.files) {
      FileSpec spec = file.file;
      if (model_file_verified(dir, run.state.verified_models, file)) {
        spec.size = recorded_model_size(run.state.verified_models, file).value_or(spec.size);
      } else {
        TRY(check_setup_cancel(run.cancel()));
        spec = TRY(expected_model_file(file, run.job.tools.hub_listing, setup_model_file_label(model, file)));
      }
      total += spec.size;
      any_missing = any_missing || !file_has_size(voice_model_path(dir, file.path), spec.size);
      expected.push_back(std::move(spec));
    }
  }
  set_setup_phase(run.status(), SetupPhase::kModels,
                  any_missing ? "Downloading the voice models (" + mb_text(total) + " MB)."
                              : std::string("Checking the voice models."));
  uint64_t done = 0;
  size_t index = 0;
  for (const auto& model : models) {
    for (const auto& file : model.files) {
      const FileSpec& spec = expected[index++];
      TRY(check_setup_cancel(run.cancel()));
      if (!model_file_verified(dir, run.state.verified_models, file)) {
        run.state.verified_models.erase(file.path);
        set_setup_current_file(run.status(), model.name);
        const uint64_t before = done;
        TRY(fetch_voice_file_blocking(
            run.client, run.cancel(), spec, voice_model_path(dir, file.path), setup_model_file_label(model, file),
            [&run, before, total](uint64_t bytes) { update_setup_progress(run.status(), before + bytes, total); }));
        run.state.verified_models[file.path] = verified_model_record(file, spec);
        TRY(run.save());
      }
      done += spec.size;
      update_setup_progress(run.status(), done, total);
    }
    push_setup_log(run.status(), model.name + " is ready.");
  }
  return {};
}

core::Status run_setup(const VoiceSetupJob& job) {
  const ModelManifest manifest = TRY(read_model_manifest(job.resource_dir));
  const PythonManifest python = TRY(load_python_manifest(job.resource_dir));
  const PythonBuild build = TRY(python_build_for_target(python.builds, kVoiceLoopTarget));
  std::optional<uint64_t> free = job.tools.free_space ? job.tools.free_space(job.install_dir) : std::nullopt;
  const auto needs = TRY(voice_requirements(job.install_dir, job.resource_dir, kVoiceLoopTarget, free));
  if (!needs["enoughSpace"].get<bool>()) {
    return failure("Not enough free space for the voice setup. It needs about " +
                   mb_text(needs["diskBytesNeeded"].get<uint64_t>()) + " MB on the drive that holds " +
                   job.install_dir.string() + ", and " + mb_text(free.value_or(0)) +
                   " MB are free. Free some space and run the setup again.");
  }
  std::error_code ec;
  fs::create_directories(job.install_dir, ec);
  if (ec) {
    return failure("The voice folder " + job.install_dir.string() + " could not be created: " +
                   core::os_error_text(ec.value()) + ". Check the folder permissions.");
  }
  auto client = voice_download_client();
  if (!client) {
    return failure("The voice setup could not start its downloader: " + core::error_text(client.error()) + ".");
  }
  Run run{job, std::move(*client), load_voice_install_state(job.install_dir)};

  TRY(check_setup_cancel(run.cancel()));
  const fs::path interpreter = TRY(ensure_voice_python(run, python.version, build));
  TRY(check_setup_cancel(run.cancel()));
  TRY(ensure_voice_venv(run, interpreter));
  TRY(check_setup_cancel(run.cancel()));
  TRY(ensure_voice_packages(run));
  TRY(check_setup_cancel(run.cancel()));
  prune_verified_models(run.state, manifest);
  return ensure_voice_models(run, models_for_voice(manifest.models, run.state.voice));
}

}  // namespace

std::vector<ModelEntry> models_for_voice(const std::vector<ModelEntry>& models, std::string_view voice) {
  ModelManifest manifest{1, models};
  return active_voice_models(manifest, resolve_voice(models, voice));
}

std::vector<std::string> voice_pip_arguments(const fs::path& install_dir, const fs::path& resource_dir) {
  return {"-m",          "pip",    "install",     "--progress-bar",
          "off",         "--no-input", "--disable-pip-version-check", "--only-binary",
          ":all:",       "--no-binary", "docopt",  "--cache-dir",
          (install_dir / "pip-cache").string(), "-r", (resource_dir / "requirements.txt").string()};
}

void voice_setup(const VoiceSetupJob& job) {
  core::Status outcome;
  try {
    outcome = run_setup(job);
  } catch (const std::exception& e) {
    outcome = failure(std::string("The voice setup stopped unexpectedly: ") + e.what() + ".");
  }
  auto record = job.handles.status->lock();
  record->bytes_per_second = 0;
  record->current_file.reset();
  auto log_line = [&record](std::string line) {
    record->logs.push_back(std::move(line));
    while (record->logs.size() > kSetupLogLimit) record->logs.pop_front();
  };
  if (outcome) {
    record->status = SetupState::kComplete;
    record->phase = SetupPhase::kDone;
    record->message = "The voice loop is installed.";
    log_line("The voice loop is installed.");
  } else if (is_cancel(outcome.error())) {
    record->status = SetupState::kCancelled;
    record->message = "The setup was cancelled. Start it again to continue where it stopped.";
    log_line("Cancelled.");
  } else {
    const std::string text = core::error_text(outcome.error());
    core::log::error(kLogTarget, "voice setup failed: " + text);
    record->status = SetupState::kError;
    record->message = "The voice setup did not finish.";
    record->error = text;
    log_line("Error: " + text);
  }
}

}  // namespace velto::voice
