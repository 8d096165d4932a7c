#include "media/music_install.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/fs_utils.h"
#include "core/pack_manifest_text.h"
#include "core/paths.h"
#include "media/music_engine.h"
#include "process/install_workers.h"
#include "process/installer_runner.h"
#include "python/byte_size.h"
#include "python/hf_download.h"
#include "python/hf_token.h"
#include "python/hub_client.h"
#include "python/python_command.h"
#include "python/slot_setup_observer.h"

namespace velto::media {
namespace fs = std::filesystem;

const std::string_view kMusicSnapshotScript =
    "import sys\n"
    "from huggingface_hub import snapshot_download\n"
    "snapshot_download(repo_id=sys.argv[1], revision=sys.argv[2], local_dir=sys.argv[3], "
    "allow_patterns=sys.argv[4:])\n";

namespace {

using nlohmann::json;

class MusicInstall {
 public:
  MusicInstall(const MediaMembers& members, fs::path engine_dir)
      : members_(members), slot_(members.music_install), engine_(std::move(engine_dir)) {}

  void run() {
    if (auto failed = environment(); !failed) return end(failed.error());
    if (auto failed = weights(); !failed) return end(failed.error());
    if (music_engine_installed(engine_, members_.music_source_host)) {
      core::mark_install_complete(*slot_.status, std::string(kMusicModelId) + " installed");
      return;
    }
    end("The download finished, but the model is not complete on disk. Start it again.");
  }

 private:
  using Step = std::expected<void, std::string>;

  void log(std::string_view line) { core::install_log(*slot_.status, line); }
  void end(const std::string& text) { core::finish_install(*slot_.status, slot_.cancel->load(), text); }
  fs::path venv() const { return engine_ / "venv"; }
  std::string venv_python() const { return core::mac_venv_python_path(venv()).string(); }

  Step run_step(process::ChildCommand command, std::string_view lead) {
    auto ran = process::run_installer_command(slot_, std::move(command));
    if (!ran) return std::unexpected(std::string(lead) + core::error_text(ran.error()));
    return {};
  }

  Step environment() {
    const std::string host = members_.music_source_host;
    if (music_env_ready(venv(), host)) return {};
    std::error_code ec;
    const bool reuse = fs::exists(venv_python(), ec) && python::python_can_import(venv_python(), "pip");
    if (!reuse) {
      python::SlotSetupObserver observer(slot_);
      const python::SetupReasons reasons{std::string(python::kNoPython311Progress),
                                         std::string(python::kNoPython311Failure)};
      auto base = members_.ensure_private_python ? members_.ensure_private_python(observer, reasons)
                                                 : python::ensure_private_python(observer, reasons);
      if (!base) return std::unexpected(core::error_text(base.error()));
      log("Python: " + base->string());
      fs::create_directories(engine_, ec);
      if (ec) return std::unexpected(core::error_text(core::os_error(ec)));
      log("creating the music engine environment at " + venv().string());
      auto made = python::python_command(base->string());
      made.arg("-m").arg("venv").arg("--clear").arg(venv().string());
      if (auto step = run_step(std::move(made), "Could not create the Python environment for the music engine. ");
          !step) {
        return step;
      }
      if (!fs::exists(venv_python(), ec)) {
        return std::unexpected("Python reported a new environment, but there is no interpreter in it.");
      }
    }
    fs::remove(venv() / kMusicMarkerName, ec);
    log("installing the music engine, ACE-Step " + std::string(kMusicEngineVersion) + " at " +
        std::string(kMusicSourceCommit.substr(0, 7)) + " (one-time)");
    constexpr std::string_view kPipFailed = "Could not install the music engine. ";
    auto tools = python::python_command(venv_python());
    for (const char* word : {"-m", "pip", "install", "--upgrade", "--only-binary", ":all:"}) tools.arg(word);
    for (const auto& tool : music_build_tools()) tools.arg(tool);
    if (auto step = run_step(std::move(tools), kPipFailed); !step) return step;
    auto pins = python::python_command(venv_python());
    for (const char* word : {"-m", "pip", "install", "--upgrade", "--no-build-isolation"}) pins.arg(word);
    for (const auto& pin : music_engine_pins(host)) pins.arg(pin);
    if (auto step = run_step(std::move(pins), kPipFailed); !step) return step;
    if (!python::python_can_import(venv_python(), kMusicImportCheck)) {
      return std::unexpected("pip install finished but `import " + std::string(kMusicImportCheck) + "` still fails");
    }
    if (auto written = core::write_file_atomically(venv() / kMusicMarkerName, music_engine_marker_text(host));
        !written) {
      return std::unexpected(core::error_text(written.error()));
    }
    return {};
  }

  Step weights() {
    const fs::path checkpoints = engine_ / "checkpoints";
    if (music_pack_complete(checkpoints)) {
      log("the weights of ACE-Step 1.5 are on disk already");
      return {};
    }
    const python::HfTokenSlot token =
        members_.hf_token ? members_.hf_token : core::make_shared_guarded(std::optional<std::string>{});
    const std::string repo(kMusicWeightsRepo);
    log("asking the hub what " + repo + " holds");
    python::HubAccess hub;
    hub.base = members_.hub_base;
    hub.token = token;
    auto listing = python::list_hf_repo_files(hub, repo, kMusicWeightsRevision);
    if (!listing) {
      const std::string text = core::error_text(listing.error());
      if (python::is_hf_token_message(text)) return std::unexpected(text);
      return std::unexpected("Could not read the file list of " + repo + ": " + text + ".");
    }
    std::vector<core::ManifestFile> kept;
    for (const auto& file : *listing) {
      const bool wanted = std::any_of(std::begin(kMusicWeightFolders), std::end(kMusicWeightFolders),
                                      [&](std::string_view folder) { return file.path.starts_with(folder); });
      if (wanted) kept.push_back({file.path, file.size});
    }
    for (std::string_view folder : kMusicWeightFolders) {
      const bool has_weights = std::any_of(kept.begin(), kept.end(), [&](const core::ManifestFile& file) {
        return file.path.starts_with(folder) && file.path.ends_with(".safetensors");
      });
      if (!has_weights) {
        return std::unexpected("The repository has no weights under " + std::string(folder) +
                               " and cannot be run. Try again later.");
      }
    }
    uint64_t total = 0;
    for (const auto& file : kept) total += file.size;
    log("downloading " + repo + " (" + python::format_size(total) + ")");
    std::error_code ec;
    fs::create_directories(checkpoints, ec);
    if (ec) return std::unexpected(core::error_text(core::os_error(ec)));
    fs::remove(checkpoints / kMusicPackName, ec);
    const fs::path cache = engine_ / ".hf-cache";
    core::spawn_progress_sampler(slot_, checkpoints, {cache / "xet"}, total).detach();

    auto download = python::python_command_str(venv_python());
    download.arg("-c").arg(std::string(kMusicSnapshotScript)).arg(repo).arg(std::string(kMusicWeightsRevision));
    download.arg(checkpoints.string());
    for (const auto& file : kept) download.arg(file.path);
    download.set_env("HF_HOME", cache.string());
    download.set_env("HF_XET_CACHE", (cache / "xet").string());
    python::apply_hf_token_env(download, python::hf_token(*token));

    if (const uint64_t partial = python::hf_partial_bytes(checkpoints); partial > 0) {
      log("removed " + python::format_size(partial) + " that a stopped download left half written");
    }
    auto downloaded = python::run_hf_download(slot_, download, {checkpoints, cache}, token);
    if (!downloaded) return std::unexpected(core::error_text(downloaded.error()));
    (void)python::hf_partial_bytes(checkpoints);
    auto missing = missing_pack_files(checkpoints, kept);
    if (!missing.empty()) {
      std::string list;
      for (size_t i = 0; i < missing.size() && i < 3; ++i) list += (i == 0 ? "" : ", ") + missing[i];
      return std::unexpected("The download finished, but the model is missing " + list + ". Start it again.");
    }
    const std::string pack =
        core::serialize_model_files_manifest(core::Manifest{std::string(kMusicWeightsRevision), kept});
    if (auto written = core::write_file_atomically(checkpoints / kMusicPackName, pack); !written) {
      return std::unexpected(core::error_text(written.error()));
    }
    fs::remove_all(cache, ec);
    return {};
  }

  MediaMembers members_;
  core::InstallSlot slot_;
  fs::path engine_;
};

}  // namespace

void install_music_engine(const MediaMembers& members, const fs::path& engine_dir) {
  MusicInstall(members, engine_dir).run();
}

core::Result<json> mlx_music_install(const MediaMembers& members) {
  if (!members.platform.mac_engines) return core::fail(core::ErrorKind::kUnavailable, std::string(kMusicNeedsAppleSilicon));
  const core::InstallSlot& slot = members.music_install;
  const json installing = {{"ok", true}, {"status", "installing"}};
  if (core::install_is_running(*slot.status)) return installing;
  const fs::path engine = music_engine_dir();
  if (music_engine_installed(engine, members.music_source_host)) {
    if (core::try_begin_install(slot)) {
      core::mark_install_complete(*slot.status, std::string(kMusicModelId) + " already installed");
    }
    return json{{"ok", true}, {"status", "complete"}, {"id", kMusicModelId}};
  }
  if (auto space = core::disk_space_precheck(core::app_local_dir()); !space) {
    return core::fail(core::ErrorKind::kOther, core::error_text(space.error()));
  }
  std::error_code ec;
  fs::create_directories(engine, ec);
  if (ec) return core::fail(core::ErrorKind::kIo, core::error_text(core::os_error(ec)));
  if (!core::try_begin_install(slot)) return installing;
  std::thread([members, engine] { install_music_engine(members, engine); }).detach();
  return json{{"ok", true}, {"status", "installing"}, {"id", kMusicModelId}};
}

nlohmann::ordered_json mlx_music_install_status(const MediaMembers& members) {
  return core::install_progress_json(core::install_snapshot(*members.music_install.status));
}

json mlx_music_cancel_install(const MediaMembers& members) {
  return json{{"ok", true}, {"cancelled", core::cancel_install(members.music_install)}};
}

}  // namespace velto::media
