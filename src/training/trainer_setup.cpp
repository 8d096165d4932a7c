#include "training/trainer_setup.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "comfy/torch_index.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/gpu_selection.h"
#include "process/child_env_scrub.h"
#include "process/child_run.h"
#include "net/url.h"
#include "python/git_detect.h"
#include "python/git_tag_commit.h"
#include "python/pip_failure.h"
#include "python/private_python_manifest.h"
#include "python/private_python_reporter.h"
#include "python/private_python_setup.h"
#include "python/python_candidates.h"
#include "python/python_probe.h"
#include "training/trainer_root.h"
#include "training/trainer_source.h"
#include "training/trainer_texts.h"

namespace velto::training {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

namespace {

constexpr std::string_view kExample = "/mnt/data/KH-Trainer";
constexpr int kPipRetries = 2;

std::optional<std::pair<int, int>> major_minor(std::string_view version) {
  auto dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = version.substr(dot + 1);
  rest = rest.substr(0, rest.find('.'));
  int major = 0, minor = 0;
  auto a = std::from_chars(version.data(), version.data() + dot, major);
  auto b = std::from_chars(rest.data(), rest.data() + rest.size(), minor);
  if (a.ec != std::errc() || a.ptr != version.data() + dot || b.ec != std::errc() || b.ptr != rest.data() + rest.size() ||
      rest.empty()) {
    return std::nullopt;
  }
  return std::pair{major, minor};
}

std::string amd_refusal() {
  return "Training a character needs a PyTorch build that can drive your AMD card, and pytorch.org publishes those "
         "for Linux only (checked 2026-08-30: every wheel in the rocm7.2, rocm7.1 and rocm6.4 channels is a Linux "
         "wheel). AMD publishes its own Windows ROCm wheels, and Velto AI installs those for ComfyUI on the RDNA 3, "
         "3.5 and 4 cards AMD publishes them for, but the trainer does not use them: the training step runs an 8 bit "
         "optimizer that exists as a CUDA build only, so the environment would install and then stop at exactly that "
         "step. ZLUDA does not close the gap either, it stands in for the CUDA runtime and not for the CUDA PyTorch "
         "build. So this machine needs an NVIDIA card or Linux with ROCm to train. Everything else in Velto AI keeps "
         "running on your AMD card, and nothing was downloaded.";
}

class Setup {
 public:
  explicit Setup(const TrainerSetupRun& run)
      : run_(run),
        label_(run.repair ? "Repairing the trainer environment" : "Setting up the trainer"),
        child_run_(trainer_child_run(run.trainer, run.job)) {}

  Outcome go() {
    auto index = card_checks();
    if (!index) return std::unexpected(index.error());
    auto python = choose_interpreter();
    if (!python) return std::unexpected(python.error());
    if (auto room = check_room(); !room) return room;
    if (auto source = get_source(); !source) return source;
    if (auto venv = make_environment(*python); !venv) return venv;
    status(label_ + " (3/4): installing PyTorch into the trainer venv (~2.5 GB, one time)...");
    log(wheel_line_);
    process::ChildCommand torch = python_child();
    torch.arg("-m").arg("pip").arg("install").arg("--progress-bar").arg("off").arg("--no-input");
    if (force_) torch.arg("--force-reinstall");
    torch.arg("torch").arg("torchvision").arg("--index-url").arg(index->address);
    if (auto step = run_with_retries(torch, "torch install"); !step) return step;
    status(label_ + " (4/4): installing the trainer package...");
    process::ChildCommand package = python_child();
    package.arg("-m").arg("pip").arg("install").arg("--progress-bar").arg("off").arg("--no-input").arg("-e").arg(".");
    package.cwd = run_.root / "musubi-tuner";
    if (auto step = run_with_retries(package, "musubi install"); !step) return step;
    return check();
  }

 private:
  void log(std::string line) { push_trainer_log_line(*run_.job, std::move(line)); }
  void status(const std::string& message) { set_trainer_status(*run_.job, run_.running_word, message); }
  bool cancelled() const { return run_.trainer.cancel->load(); }

  process::ChildCommand scrubbed(std::string program) {
    process::ChildCommand command(std::move(program));
    core::scrub_child_env(command);
    return command;
  }

  process::ChildCommand python_child() {
    process::ChildCommand command = scrubbed(trainer_python_path(run_.root).string());
    trainer_cache_env(command, run_.root, trainer_root_customized());
    return command;
  }

  // Step 0: the card floor and the AMD refusal, before anything is downloaded.
  std::expected<WheelIndex, std::string> card_checks() {
    if (run_.pick) {
      if (auto cap = comfy::nvidia_compute_capability()) {
        if (auto text = compute_capability_floor_text(cap->major, cap->minor, run_.pick->name)) {
          return std::unexpected(*text);
        }
      }
    }
    const auto vendors = engine::gpu_vendor_summary();
    const auto capability = comfy::nvidia_compute_capability();
    if (!capability && vendors.has_amd && !vendors.has_nvidia) return std::unexpected(amd_refusal());
    WheelIndex index = trainer_wheel_index(capability, run_.sources.wheel_index_base);
    force_ = run_.repair || index.cuda128;
    const std::string cap_text = capability ? std::to_string(capability->major) + ".x" : "unknown";
    wheel_line_ = "GPU compute capability: " + cap_text + ", PyTorch wheels: " + index.address +
                  " (wheel index: " + index.address + ")";
    return index;
  }

  // Step 1: the interpreter the venv is made with.
  std::expected<KeptPython, std::string> choose_interpreter() {
    std::vector<KeptPython> kept;
    std::vector<std::string> seen;
    for (const auto& path : python::find_python_candidates()) {
      if (path.empty() || path.find("WindowsApps") != std::string::npos) continue;
      const std::string lower = core::to_lower_ascii(path);
      if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
      seen.push_back(lower);
      auto probe = python::probe_python_version_and_bits(path);
      if (!probe) continue;
      if (!probe->is_64bit_x86) {
        log("Skipping " + path + " (Python " + probe->version +
            "): not a 64-bit x86 build, the trainer's PyTorch wheels do not exist for it.");
        continue;
      }
      kept.push_back({path, probe->version});
    }
    std::optional<KeptPython> chosen;
    if (auto index = choose_trainer_python(kept)) chosen = kept[*index];
    if (!chosen) {
      auto manifest = python::read_private_python_manifest();
      if (!manifest || manifest->first != 3 || manifest->second < 10 || manifest->second > 12) {
        std::string found;
        for (const auto& entry : kept) {
          if (!found.empty()) found += " and ";
          found += "Python " + entry.version + " at " + entry.path;
        }
        return std::unexpected(
            "The trainer needs Python " + std::string(kAcceptedPythons) + " and this machine has " +
            (found.empty() ? "no Python that starts" : found) +
            ". Install Python 3.12 with your distribution's package manager (for example: sudo apt install "
            "python3.12 python3.12-venv), then press Set up trainer in Dudoziruz Uroved. Velto AI finds it on its own.");
      }
      std::string versions;
      for (const auto& entry : kept) versions += (versions.empty() ? "" : " and ") + entry.version;
      status("Setting up Velto AI's own Python 3.12 for the trainer (this machine has " +
             (versions.empty() ? std::string("none that starts") : versions) + ", the trainer needs " +
             std::string(kAcceptedPythons) + "). The Pythons already installed stay as they are...");
      core::PrivatePythonReporter reporter(run_.job, run_.trainer.cancel);
      python::ReporterObserver observer(reporter);
      auto own = python::ensure_private_python(
          observer, {"no Python 3.10, 3.11 or 3.12 on this computer for the trainer",
                     "This computer has no Python 3.10, 3.11 or 3.12 for the trainer"});
      if (!own) return std::unexpected(core::error_text(own.error()));
      auto probe = python::probe_python_version_and_bits(own->string());
      if (!probe) {
        return std::unexpected("Velto AI's own Python at " + own->string() +
                               " did not start. A security program may be blocking it: allow Velto AI's folder, "
                               "then press Set up trainer in Dudoziruz Uroved.");
      }
      chosen = KeptPython{own->string(), probe->version};
    }
    if (chosen->path != run_.app_python) {
      const std::string app_version = !kept.empty() && kept.front().path == run_.app_python ? kept.front().version : "none";
      log("Building the trainer environment with Python " + chosen->version + " at " + chosen->path +
          ": the trainer needs " + std::string(kAcceptedPythons) + ", and Velto AI's default Python here is " +
          app_version + ".");
    }
    return *chosen;
  }

  // Step 2: the "models" folder and the room the rest needs.
  Outcome check_room() {
    std::error_code ec;
    fs::create_directories(run_.root / "models", ec);
    if (auto free = run_.sources.free_space(run_.root)) {
      const uint64_t needed = !trainer_venv_has_torch(run_.root) ? 10 : force_ ? 7 : 1;
      if (auto text = low_disk_space_text(run_.root, *free, needed)) return std::unexpected(*text);
    }
    return {};
  }

  // Step 3: the source at the pinned tag: the tag archive when the build pins
  // its checksum, else (and after a failed archive) a git clone checked
  // against the tag's commit. What decides the check is known before the
  // first byte is fetched; without it nothing is downloaded.
  Outcome get_source() {
    const fs::path source = run_.root / "musubi-tuner";
    std::error_code ec;
    if (fs::exists(source / "src" / "musubi_tuner", ec)) {
      std::ifstream marker(trainer_source_marker(run_.root));
      std::string text((std::istreambuf_iterator<char>(marker)), {});
      if (fs::exists(source / ".git", ec) || core::trim(text) == kMusubiTag) {
        log("musubi tuner already present, keeping the pinned source.");
        return {};
      }
    }
    const auto& pins = run_.sources;
    const bool archive_pinned = pins.archive_sha256 && !pins.archive_sha256->empty();
    const bool git_runs = python::git_version_text().has_value();
    if (!archive_pinned && !git_runs) return std::unexpected(no_git_text());
    std::optional<std::string> commit;
    if (!archive_pinned) {
      auto known = tag_commit();
      if (!known) return std::unexpected(known.error());
      commit = *known;
    }
    status(label_ + " (1/4): getting musubi tuner " + std::string(kMusubiTag) + "...");
    if (archive_pinned) {
      auto archive = archive_source(source);
      if (archive || archive.error() == kTrainerCancelled) return archive;
      if (!git_runs) return std::unexpected("Could not download the trainer source: " + archive.error());
      auto known = tag_commit();
      if (!known) return std::unexpected("Could not download the trainer source: " + archive.error());
      commit = *known;
      log("Could not get the trainer source as an archive (" + archive.error() + "); getting it with git instead.");
    }
    return clone_source(source, *commit);
  }

  // The commit the clone must hold: the build's pin, else the code host's answer.
  std::expected<std::string, std::string> tag_commit() {
    const auto& pins = run_.sources;
    if (pins.pinned_commit && !pins.pinned_commit->empty()) return *pins.pinned_commit;
    auto commit = python::git_tag_commit(pins.tag_api, kMusubiTag, pins.tag_access);
    if (commit) return commit;
    auto api = net::parse_url(pins.tag_api);
    const std::string host = api ? api->host_text() : pins.tag_api;
    return std::unexpected("Velto AI could not learn which commit the trainer source's tag " + std::string(kMusubiTag) +
                           " names (" + commit.error() + "), so nothing was downloaded; check that " + host +
                           " can be reached, then press Set up trainer in Dudoziruz Uroved.");
  }

  static std::string no_git_text() {
    return "The trainer source comes from its git repository and git does not run on this machine, so nothing was "
           "downloaded; install git (for example with apt install git), then press Set up trainer in Dudoziruz "
           "Uroved.";
  }

  // A shallow clone of the tag whose HEAD must be `commit`; anything else is removed.
  Outcome clone_source(const fs::path& source, const std::string& commit) {
    std::error_code ec;
    fs::remove_all(source, ec);
    process::ChildCommand clone = scrubbed("git");
    clone.arg("clone").arg("--branch").arg(std::string(kMusubiTag)).arg("--depth").arg("1").arg(run_.sources.git_url)
        .arg(source.string());
    if (auto cloned = run_trainer_child(clone, "git clone", child_run_); !cloned) {
      fs::remove_all(source, ec);
      return cloned;
    }
    process::ChildCommand head = scrubbed("git");
    head.arg("-C").arg(source.string()).arg("rev-parse").arg("HEAD");
    auto at = process::wait_child_with_timeout(head, std::chrono::seconds(30));
    if (!at || core::trim(*at) != commit) {
      fs::remove_all(source, ec);
      return std::unexpected("The trainer source that git fetched for " + std::string(kMusubiTag) + " is not commit " +
                             commit + ", so it was removed and not used.");
    }
    return {};
  }

  // The tag archive, checked against its pin before it is unpacked.
  Outcome archive_source(const fs::path& source) {
    const fs::path zip = run_.root / ("musubi-tuner-" + std::string(kMusubiTag) + ".zip");
    auto bytes = download_trainer_archive(run_.sources.archive_url, zip, *run_.trainer.cancel);
    if (!bytes) return std::unexpected(bytes.error());
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(*bytes) / 1'000'000.0);
    log("Downloaded the trainer source (" + std::string(size) + " MB), unpacking it...");
    return unpack_trainer_archive(zip, *run_.sources.archive_sha256, run_.root / ".musubi-unpack", source);
  }

  // Step 4: the venv, kept when its Python is accepted.
  Outcome make_environment(const KeptPython& chosen) {
    const fs::path venv_python = trainer_python_path(run_.root);
    bool rebuild = false;
    std::error_code ec;
    if (fs::exists(venv_python, ec)) {
      auto probe = python::probe_python_version_and_bits(venv_python.string());
      if (!probe) {
        log("The trainer environment is there but its Python does not start any more. Rebuilding it from scratch, "
            "your training images and base models are left alone.");
      } else if (probe->is_64bit_x86 && accepted_trainer_python(probe->version)) {
        return {};
      } else if (probe->is_64bit_x86) {
        log("The trainer environment was built with Python " + probe->version +
            ", which the trainer cannot use (it needs " + std::string(kAcceptedPythons) +
            "). Rebuilding it with Python " + chosen.version + ", your training images and base models are left alone.");
      } else {
        log("The trainer environment was built with Python " + probe->version + " at " + venv_python.string() +
            ", which is not a 64-bit x86 build: no PyTorch wheel exists for it. Rebuilding it with Python " +
            chosen.version + ", your training images and base models are left alone.");
      }
      rebuild = true;
    }
    status(label_ + " (2/4): creating the training environment (venv)...");
    process::ChildCommand venv = scrubbed(chosen.path);
    venv.arg("-m").arg("venv");
    if (rebuild) venv.arg("--clear");
    venv.arg((run_.root / "venv").string());
    return run_trainer_child(venv, "venv create", child_run_);
  }

  Outcome run_with_retries(const process::ChildCommand& command, std::string_view label) {
    for (int retries = 0;; ++retries) {
      auto ran = run_trainer_child(command, label, child_run_);
      if (ran || ran.error() == kTrainerCancelled || retries >= kPipRetries) return ran;
      using Kind = python::PipFailureKind;
      const Kind kind = python::classify_pip_output(ran.error());
      if (kind != Kind::kRateLimited && kind != Kind::kTimeout && kind != Kind::kConnection) return ran;
      log("The download broke off during " + std::string(label) + ". Waiting " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(run_.sources.retry_pause).count()) +
          " seconds and trying again (" + std::to_string(retries + 1) + " of " + std::to_string(kPipRetries) + ")...");
      if (pause_unless_cancelled(*run_.trainer.cancel, run_.sources.retry_pause)) {
        return std::unexpected(std::string(kTrainerCancelled));
      }
    }
  }

  // Step 7: PyTorch must load; a card it cannot drive is the run's concern.
  Outcome check() {
    status(label_ + ": checking that PyTorch loads...");
    const auto [nvidia, amd] = engine::gpu_vendor_flags();
    std::optional<std::string> vendor = nvidia ? std::optional<std::string>("NVIDIA")
                                        : amd  ? std::optional<std::string>("AMD")
                                               : std::nullopt;
    auto probe = probe_trainer_env(run_.root, trainer_python_path(run_.root), vendor, run_.pick, "after setup",
                                   run_.sources.check_limit);
    if (auto* broken = std::get_if<ProbeTorchBroken>(&probe.outcome)) {
      return std::unexpected("PyTorch does not load in the trainer environment.\n" + broken->detail);
    }
    return {};
  }

  const TrainerSetupRun& run_;
  std::string label_;
  TrainerChildRun child_run_;
  bool force_ = false;
  std::string wheel_line_;
};

}  // namespace

bool accepted_trainer_python(std::string_view version) {
  auto parts = major_minor(version);
  return parts && parts->first == 3 && parts->second >= 10 && parts->second <= 12;
}

std::optional<size_t> choose_trainer_python(const std::vector<KeptPython>& kept) {
  if (!kept.empty() && accepted_trainer_python(kept.front().version)) return 0;
  std::optional<size_t> best;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!accepted_trainer_python(kept[i].version)) continue;
    if (!best || *major_minor(kept[i].version) >= *major_minor(kept[*best].version)) best = i;
  }
  return best;
}

WheelIndex trainer_wheel_index(const std::optional<python::ComputeCapability>& capability, std::string_view base) {
  std::string root(base);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (capability && capability->major >= 12) return {root + "/whl/cu128", true};
  return {root + "/whl/cu121", false};
}

Outcome setup_trainer_env(const TrainerSetupRun& run) { return Setup(run).go(); }

std::expected<nlohmann::ordered_json, std::string> install_character_trainer(
    const TrainingMembers& members, const std::optional<std::string>& install_path,
    const TrainerSetupSources& sources) {
  const CharacterTrainerState& trainer = members.trainer;
  {
    auto job = trainer.install->lock();
    if (job->status == "installing") return nlohmann::ordered_json{{"status", "already_installing"}};
    job->status = "installing";
  }
  auto fail = [&](std::string text) -> std::expected<nlohmann::ordered_json, std::string> {
    trainer.install->lock()->status = "idle";
    return std::unexpected(std::move(text));
  };
  // Two pips on one folder would break each other.
  if (trainer.training->lock()->status == "running") {
    return fail("A character is being trained right now. Stop the training or wait for it to finish, then set up the trainer.");
  }
  const std::string path(core::trim(install_path.value_or("")));
  if (path.empty()) {
    if (auto saved = write_trainer_root_setting(""); !saved) {
      return fail("Could not save the trainer folder in config.json: " + core::error_text(saved.error()));
    }
  } else {
    const std::string quoted = "\"" + path + "\"";
    if (path.starts_with("~")) {
      return fail(quoted +
                  " starts with ~, and this field never expands it: the path is used exactly as typed, so ~ would "
                  "become a literal folder named ~, not your home folder. Use a full path instead, for example " +
                  std::string(kExample) + ".");
    }
    if (!path.starts_with("/")) {
      return fail(quoted + " is not an absolute path. Use a full path starting from the drive or root, for example " +
                  std::string(kExample) + ".");
    }
    if (auto free = sources.free_space(path)) {
      if (auto text = low_disk_space_text(path, *free, 10)) return fail(*text);
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail("Could not create " + quoted + ": " + core::os_error_text(ec.value()));
    const fs::path check = fs::path(path) / ".kh-write-check";
    {
      std::ofstream out(check, std::ios::binary | std::ios::trunc);
      out << "ok";
      out.close();
      if (!out) {
        const int error = errno;
        return fail(quoted + " is not writable: " + core::os_error_text(error));
      }
    }
    fs::remove(check, ec);
    if (auto saved = write_trainer_root_setting(path); !saved) {
      return fail("Could not save the trainer folder in config.json: " + core::error_text(saved.error()));
    }
  }
  std::optional<engine::GpuSelection> selection;
  if (members.gpu_selection) selection = members.gpu_selection->snapshot();
  {
    auto job = trainer.install->lock();
    job->logs.clear();
    job->logs.emplace_back("Setting up the local character trainer...");
  }
  spdlog::info("character trainer install start");
  TrainerSetupRun run{
      .root = trainer_root_dir(),
      .app_python = members.python_path->snapshot(),
      .repair = false,
      .job = trainer.install,
      .running_word = "installing",
      .trainer = trainer,
      .pick = std::nullopt,
      .sources = sources,
  };
  trainer.cancel->store(false);
  std::thread([run = std::move(run), selection]() mutable {
    run.pick = pick_training_gpu(selection.value_or(engine::GpuSelection{}));
    auto outcome = setup_trainer_env(run);
    if (outcome) {
      run.trainer.needs_repair->store(false);
      set_trainer_status(*run.job, "complete", "Trainer environment ready.");
    } else if (outcome.error() == kTrainerCancelled) {
      set_trainer_status(*run.job, "cancelled", "cancelled");
    } else {
      run.trainer.needs_repair->store(true);
      const std::string& failure = outcome.error();
      std::string message =
          is_complete_trainer_message(failure)
              ? failure
              : trainer_failure_text("Setting up the trainer environment failed.",
                                     "Check that you are online and that the drive has room (the environment needs "
                                     "about 3 GB), then press Set up trainer in Dudoziruz Uroved to install it again.",
                                     failure);
      set_trainer_status(*run.job, "error", message);
    }
  }).detach();
  return nlohmann::ordered_json{{"status", "installing"}};
}

}  // namespace velto::training
