/*
 * Installs an image model in two stages: first the Python environment of the engine, then the
 * model's files with an optional LoRA. Each step returns nothing on success or the text of its
 * failure, and the first failure ends the run and goes into the slot's status. Completion records
 * are written last and stale ones removed first, so an interrupted run is not taken for a finished
 * one. Progress comes from sampler threads that watch folders while the downloads run.
 */
#include "image/mflux_install.h"

#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "process/install_workers.h"
#include "process/installer_runner.h"
#include "image/mflux_engine.h"
#include "image/pack_manifest.h"
#include "image/snapshot_download.h"
#include "python/python_command.h"
#include "python/slot_setup_observer.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

using Failure = std::string;
using Step = std::optional<Failure>;  // nothing: the step succeeded

std::string os_text(const std::error_code& ec, const std::string& what) {
  return core::error_text(core::os_failure(what, ec));
}

// Carries one install from start to end. It keeps a reference to the job, which must outlive it,
// while the slot is held as a member for all steps and samplers.
class MfluxInstall {
 public:
  explicit MfluxInstall(const MfluxInstallJob& job) : job_(job), slot_(job.slot), venv_(mflux_venv_dir()) {}
  ~MfluxInstall() {
    // Destroying a joinable thread would terminate the process. The join happens after run has
    // stored the final status and before the members are destroyed.
    for (std::thread& watcher : watchers_) watcher.join();
  }

  void run() {
    Step failed = engine();
    // The pack needs the interpreter that the engine step provides, so it starts only after that
    // step succeeded.
    if (!failed) failed = pack();
    if (failed) {
      // The cancel flag goes along with the text, because a cancelled step also comes back as a
      // failure.
      core::finish_install(*slot_.status, slot_.cancel->load(), *failed);
    } else {
      core::mark_install_complete(*slot_.status, job_.model_id + " installed");
    }
  }

 private:
  void log(std::string_view line) { core::install_log(*slot_.status, line); }
  std::string python() const { return core::mac_venv_python_path(venv_).string(); }
  std::optional<std::string> token() const { return job_.hub.token ? hf_token(*job_.hub.token) : std::nullopt; }

  // Brings the environment to the current pins. A ready one is left alone, one that still has a
  // working pip is upgraded in place, and anything else is built anew.
  Step engine() {
    if (mflux_engine_ready(venv_)) return std::nullopt;
    std::error_code ec;
    const bool reusable = fs::exists(python(), ec) && python::python_can_import(python(), "pip");
    if (!reusable) {
      python::SlotSetupObserver observer(slot_);
      auto found = python::find_python_311_plus(observer, job_.preferred_python, job_.ensure_python);
      if (!found) return found.error().message;
      log("Python: " + found->string());
      fs::create_directories(venv_.parent_path(), ec);
      if (ec) return os_text(ec, "could not create " + venv_.parent_path().string());
      log("creating the MLX image engine environment at " + venv_.string());
      process::ChildCommand venv = python::python_command_str(found->string());
      // The clear option empties a broken environment's folder, so no old packages survive into
      // the new one.
      venv.arg("-m").arg("venv").arg("--clear").arg(venv_.string());
      if (auto made = process::run_installer_command(slot_, std::move(venv)); !made) {
        return "Could not create the Python environment for the MLX image engine. " + made.error().message;
      }
      if (!fs::exists(python(), ec)) return std::string("Python reported a new environment, but there is no interpreter in it.");
    }
    // Removed before pip changes anything: if the install stops halfway, no marker vouches for the
    // mixed packages.
    fs::remove(venv_ / kMfluxEngineMarker, ec);
    log("installing the MLX image engine, mflux " + std::string(kMfluxVersion) + " (one-time, about 1.2 GB)");
    process::ChildCommand pip = python::python_command_str(python());
    pip.arg("-m").arg("pip").arg("install").arg("--upgrade");
    for (std::string_view pin : MFLUX_ENGINE_PINS) pip.arg(std::string(pin));
    if (auto installed = process::run_installer_command(slot_, std::move(pip)); !installed) {
      return "Could not install the MLX image engine. " + installed.error().message;
    }
    // An exit without error is not enough; the package must import before the marker is written.
    if (!python::python_can_import(python(), "mflux")) return std::string("pip install finished but `import mflux` still fails");
    if (auto written = core::write_file_atomically(venv_ / kMfluxEngineMarker, mflux_engine_marker_text());
        !written) {
      return core::error_text(written.error());
    }
    return std::nullopt;
  }

  // Fetches the model's files, or only what is lacking. On either path at most one sampler is
  // started, and it covers the LoRA when that has to be fetched too.
  Step pack() {
    const MfluxPackSpec& spec = job_.spec;
    const fs::path folder = job_.engine_dir / std::string(spec.folder);
    const bool need_lora =
        spec.lora && !pack_lora_present(job_.engine_dir, spec.lora->repo, spec.lora->file, spec.lora->size);
    const fs::path xet = hf_cache_dir(job_.engine_dir) / "xet";
    std::error_code ec;

    // A pack with a valid manifest needs no file list from the hub and no download; only the LoRA
    // may still have to come.
    if (pack_manifest_ok(folder)) {
      log("the files of " + std::string(spec.folder) + " are on disk already");
      if (need_lora) {
        watch(pack_lora_dir(job_.engine_dir, spec.lora->repo), {xet}, spec.lora->size);
        if (Step failed = lora()) return failed;
      }
      return finish(folder);
    }

    log("asking the hub what " + job_.repo_id + " holds");
    auto listing = list_hf_repo_files(job_.hub, job_.repo_id, spec.revision);
    if (!listing) {
      const std::string& text = listing.error().message;
      // Token messages are passed on unchanged, without the prefix that other listing errors get.
      if (is_hf_token_message(text)) return text;
      return "Could not read the file list of " + job_.repo_id + ": " + text + ".";
    }
    const std::vector<HubFile> kept = keep_pack_files(spec.family, *listing);
    // Checked before the pack folder is touched, so a repository without the needed weights costs
    // no download.
    if (auto missing = missing_pack_weights(spec.family, kept)) return missing;
    uint64_t total = 0;
    std::vector<std::string> paths;
    std::vector<core::ManifestFile> files;
    // One pass fills the byte total for the progress, the paths to request and the sizes to verify
    // afterwards, so all three describe the same files.
    for (const HubFile& file : kept) {
      total += file.size;
      paths.push_back(file.path);
      files.push_back({file.path, file.size});
    }
    log("downloading " + job_.repo_id + " (" + format_size(total) + ")");

    fs::create_directories(folder, ec);
    if (ec) return os_text(ec, "could not create " + folder.string());
    // The old manifest must not stand beside files that are being replaced.
    fs::remove(folder / kPackManifestName, ec);
    std::vector<fs::path> extra{xet};
    if (need_lora) extra.push_back(pack_lora_dir(job_.engine_dir, spec.lora->repo));
    // The LoRA's size is in the total from the start, so the progress does not reach its end
    // before the second download. With 6 GB of files and a 1 GB LoRA the total is 7 GB.
    watch(folder, extra, total + (need_lora ? spec.lora->size : 0));

    SnapshotRequest request{python(), job_.engine_dir, job_.repo_id, std::string(spec.revision), folder, paths};
    if (auto fetched = run_snapshot_download(slot_, request, job_.hub.token, job_.supervision); !fetched) {
      return fetched.error().message;
    }
    // Compares the disk with the sizes from the hub's list and names the files that differ in the
    // message.
    if (auto mismatches = pack_mismatches(folder, files); !mismatches.empty()) {
      std::string joined;
      for (const std::string& path : mismatches) joined += (joined.empty() ? "" : ", ") + path;
      return "The download finished, but the model is missing " + joined + ". Start it again.";
    }
    const std::string manifest = serialize_model_files_manifest({std::string(spec.revision), files});
    // Written once the files have passed the check but before the LoRA is fetched, so after a
    // failed LoRA download the next run can keep the pack and fetch only the LoRA.
    if (auto written = core::write_file_atomically(folder / kPackManifestName, manifest); !written) {
      return written.error().message;
    }
    if (need_lora) {
      if (Step failed = lora()) return failed;
    }
    return finish(folder);
  }

  // Requires that the spec names a LoRA; both callers make sure of it through need_lora. It starts
  // no sampler of its own, as the caller already has.
  Step lora() {
    const PackLora& lora = *job_.spec.lora;
    const fs::path folder = pack_lora_dir(job_.engine_dir, lora.repo);
    log("downloading the LoRA " + std::string(lora.file) + " (" + format_size(lora.size) + ")");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return os_text(ec, "could not create " + folder.string());
    process::ChildCommand fetch = python::python_command_str(python());
    fetch.arg("-c").arg(std::string(LORA_DOWNLOAD_SCRIPT));
    // The script receives its arguments by position: repository, file, revision, target folder.
    fetch.arg(std::string(lora.repo)).arg(std::string(lora.file)).arg(std::string(lora.revision)).arg(folder.string());
    apply_hf_cache_env(fetch, job_.engine_dir, token());
    if (auto fetched = run_hf_download(slot_, fetch, {folder, hf_cache_dir(job_.engine_dir)}, job_.hub.token,
                                       job_.supervision);
        !fetched) {
      return fetched.error().message;
    }
    // The result on disk decides, not just the outcome of the command.
    if (!pack_lora_present(job_.engine_dir, lora.repo, lora.file, lora.size)) {
      return "The download finished, but " + std::string(lora.file) + " is not complete on disk. Start it again.";
    }
    return std::nullopt;
  }

  // Both paths of pack end here, so a model whose files were already on disk gets its own marker
  // as well. The marker is an empty file whose path depends on the model id.
  Step finish(const fs::path& folder) {
    if (auto written = core::write_file_atomically(pack_user_marker_path(folder, job_.model_id), ""); !written) {
      return core::error_text(written.error());
    }
    // A last look at the model as a whole, so success is reported only if the installed check
    // agrees.
    if (!mflux_model_installed(job_.engine_dir, job_.model_id, job_.spec)) {
      return std::string("The download finished, but the model is not complete on disk. Start it again.");
    }
    return std::nullopt;
  }

  // Keeps the thread so that the destructor can join it.
  void watch(const fs::path& folder, std::vector<fs::path> extra, uint64_t total) {
    watchers_.push_back(core::spawn_progress_sampler(slot_, folder, std::move(extra), total));
  }

  const MfluxInstallJob& job_;
  core::InstallSlot slot_;
  fs::path venv_;
  std::vector<std::thread> watchers_;
};

}  // namespace

// Blocks the calling thread until the install has ended and its samplers are joined, since the
// temporary object is destroyed at the end of this statement.
void mflux_install_thread(const MfluxInstallJob& job) { MfluxInstall(job).run(); }

}  // namespace velto::image
