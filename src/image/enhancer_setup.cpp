#include "image/enhancer_setup.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "image/hub_listing.h"
#include "image/pack_manifest.h"
#include "image/snapshot_download.h"
#include "process/install_workers.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

using Step = std::optional<std::string>;  // nothing: the step succeeded

class EnhancerSetup {
 public:
  explicit EnhancerSetup(const EnhancerSetupJob& job)
      : job_(job), entry_(*job.entry), slot_(job.slot), folder_(enhancer_folder(entry_, job.engine_dir)) {}
  ~EnhancerSetup() {
    if (watcher_.joinable()) watcher_.join();
  }

  void run() {
    Step failed = engine();
    if (!failed) failed = files();
    if (!failed) failed = finish();
    if (failed) {
      core::finish_install(*slot_.status, slot_.cancel->load(), *failed);
    } else {
      core::mark_install_complete(*slot_.status, std::string(entry_.id) + " installed");
    }
  }

 private:
  void log(std::string_view line) { core::install_log(*slot_.status, line); }

  Step engine() {
    python_ = find_enhancer_python();
    if (python_) return std::nullopt;
    log("setting up the MLX engine the prompt enhancer runs on (one-time)");
    if (auto ready = python::ensure_mlx_video_package(slot_, job_.video); !ready) return ready.error().message;
    python_ = find_enhancer_python();
    if (!python_) return std::string("The engine was set up, but mlx_vlm is not in it. Start the install again.");
    return std::nullopt;
  }

  Step files() {
    if (pack_manifest_ok(folder_)) {
      log("the files of " + std::string(entry_.id) + " are on disk already");
      return std::nullopt;
    }
    const std::string repo(entry_.repo);
    log("asking the hub what " + repo + " holds");
    auto listing = list_hf_repo_files(job_.hub, repo, entry_.revision);
    if (!listing) {
      const std::string& text = listing.error().message;
      if (is_hf_token_message(text)) return text;
      return "Could not read the file list of " + repo + ": " + text + ".";
    }

    const std::string prefix = std::string(entry_.variant) + "/";
    std::vector<core::ManifestFile> set;
    std::vector<std::string> paths;
    uint64_t total = 0;
    bool has_weights = false, has_config = false, has_tokenizer = false;
    for (const HubFile& file : *listing) {
      if (!file.path.starts_with(prefix)) continue;
      set.push_back({file.path, file.size});
      paths.push_back(file.path);
      total += file.size;
      has_weights = has_weights || file.path.ends_with(".safetensors");
      has_config = has_config || file.path == prefix + "config.json";
      has_tokenizer = has_tokenizer || file.path == prefix + "tokenizer.json";
    }
    if (!has_weights || !has_config || !has_tokenizer) {
      return "The repository has no complete model under " + prefix + " and cannot be run. Try again later.";
    }

    log("downloading " + repo + "/" + std::string(entry_.variant) + " (" + format_size(total) + ")");
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return core::error_text(core::os_failure(folder_.string(), ec));
    fs::remove(folder_ / kPackManifestName, ec);
    watcher_ = core::spawn_progress_sampler(slot_, folder_, {hf_cache_dir(job_.engine_dir) / "xet"}, total);

    SnapshotRequest request{*python_, job_.engine_dir, repo, std::string(entry_.revision), folder_, paths};
    if (auto fetched = run_snapshot_download(slot_, request, job_.hub.token, job_.supervision); !fetched) {
      return fetched.error().message;
    }
    if (auto mismatches = pack_mismatches(folder_, set); !mismatches.empty()) {
      std::string named;
      for (size_t i = 0; i < mismatches.size() && i < 3; ++i) named += (i == 0 ? "" : ", ") + mismatches[i];
      return "The download finished, but the model is missing " + named + ". Start it again.";
    }
    const std::string manifest = serialize_model_files_manifest({std::string(entry_.revision), set});
    if (auto written = core::write_file_atomically(folder_ / kPackManifestName, manifest); !written) {
      return written.error().message;
    }
    return std::nullopt;
  }

  Step finish() {
    if (auto written = core::write_file_atomically(pack_user_marker_path(folder_, entry_.id), ""); !written) {
      return core::error_text(written.error());
    }
    if (!enhancer_installed(entry_.id, job_.engine_dir)) {
      return std::string("The download finished, but the model is not complete on disk. Start it again.");
    }
    return std::nullopt;
  }

  const EnhancerSetupJob& job_;
  const EnhancerEntry& entry_;
  core::InstallSlot slot_;
  fs::path folder_;
  std::optional<std::string> python_;
  std::thread watcher_;
};

}  // namespace

void enhancer_setup_thread(const EnhancerSetupJob& job) { EnhancerSetup(job).run(); }

}  // namespace velto::image
