#include "backends/lmstudio_install.h"

#include <filesystem>
#include <optional>
#include <thread>

#include "backends/install_sources.h"
#include "backends/lmstudio_discovery.h"
#include "backends/members.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "platform/installer_layer.h"
#include "python/installer_download.h"

namespace velto::backends {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::minutes kBootstrapLimit{5};

using core::say;

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void bootstrap(const fs::path& lms) {
  process::ChildCommand command(lms.string());
  command.arg("bootstrap");
  (void)run_lms_with_timeout(command, Clock::now() + kBootstrapLimit, core::make_cancel_token());
}

// Starts the placed AppImage once (LM Studio sets up ~/.lmstudio on its first
// launch) and waits for that folder.
void launch_briefly(core::Guarded<core::InstallStatus>& record, const InstallWaits& waits) {
  core::set_install_phase(record, "starting",
                          "Launching LM Studio briefly to finalise CLI setup (you may see the window flash)...");
  fs::path app = lmstudio_appimage_path();
  if (path_exists(app)) (void)start_detached(process::ChildCommand(app.string()));
  auto home = profile_folder();
  for (int i = 0; i < waits.folder_attempts; ++i) {
    std::this_thread::sleep_for(waits.folder_interval);
    if (home && path_exists(*home / ".lmstudio")) break;
  }
}

void end_with_error(core::Guarded<core::InstallStatus>& record, const std::string& message) {
  core::set_install_phase(record, "error", message);
}

// Downloads, verifies and places the release from a private folder, which is
// gone again when this returns. Nothing is downloaded before the AppImage's
// digest is known. Answers the message of a failure.
std::optional<std::string> download_and_install(core::Guarded<core::InstallStatus>& record) {
  ReleaseSource source = release_source(kLmStudioProduct);
  auto expected = python::expected_file(digest_rule(source));
  if (!expected) {
    if (expected.error().kind == core::ErrorKind::kNotFound) {
      return "LM Studio publishes no checksum for its Linux AppImage, so Velto AI cannot check a download of it "
             "and will not install it by itself: download LM Studio from " + std::string(kLmStudioDownloadPage) +
             " and start it once, then click Re-Scan; Velto AI finds an existing install.";
    }
    return core::error_text(expected.error());
  }
  say("LMStudio", "Downloading " + source.url);
  auto download_failed = [](const std::string& error) {
    return "Download failed: " + error + ". If the network is fine, the installer URL may have rotated — fall back to " +
           std::string(kLmStudioDownloadPage) + " in your browser.";
  };
  auto folder = PrivateTempDir::create();
  if (!folder) return download_failed("Create file: " + core::error_text(folder.error()));
  fs::path file = folder->path() / "LMStudioSetup.AppImage";
  auto fetched = python::download_installer_hashed(source.url, file, record, expected->size);
  if (!fetched) return download_failed(core::error_text(fetched.error()));
  if (auto checked = python::verify_download(file, *expected, *fetched, "LM Studio"); !checked) {
    return core::error_text(checked.error());
  }
  core::set_install_phase(record, "installing",
                          "Download complete. Running silent installer (this can take a minute)...");
  if (auto placed = platform::place_executable(file, lmstudio_appimage_path()); !placed) {
    return "Could not run installer: " + core::error_text(placed.error());
  }
  say("LMStudio", "Installer finished");
  return std::nullopt;
}

}  // namespace

void run_lmstudio_install_job(core::SharedGuarded<core::InstallStatus> shared, InstallWaits waits) {
  core::Guarded<core::InstallStatus>& record = *shared;
  if (find_lms_exe()) {
    if (lmstudio_server_up()) {
      core::set_install_phase(record, "complete",
                              "LM Studio is already installed and the server is up on localhost:1234.");
      return;
    }
    core::set_install_phase(
        record, "starting",
        "LM Studio is already installed — skipping download. Bootstrapping CLI and starting server…");
  } else if (auto failure = download_and_install(record)) {
    say("LMStudio", *failure);
    end_with_error(record, *failure);
    return;
  }

  core::set_install_phase(record, "starting", "Bootstrapping `lms` CLI...");
  auto lms = find_lms_exe();
  bool launched = false;
  if (!lms) {
    // LM Studio creates ~/.lmstudio/bin/lms on its first launch.
    launch_briefly(record, waits);
    launched = true;
    lms = find_lms_exe();
  }
  if (!lms) {
    end_with_error(record,
         "LM Studio installed but its `lms` command was not found in ~/.lmstudio/bin. Its first start may have "
         "failed silently. Try installing LM Studio manually from " + std::string(kLmStudioDownloadPage) +
             " and then click Re-Scan.");
    return;
  }
  bootstrap(*lms);
  auto home = profile_folder();
  if (!(home && path_exists(*home / ".lmstudio" / "bin" / "lms")) && !launched) {
    launch_briefly(record, waits);
    if (auto again = find_lms_exe()) bootstrap(*again);
  }

  core::set_install_phase(record, "starting", "Starting LM Studio server on port 1234...");
  if (auto found = find_lms_exe()) {
    process::ChildCommand command(found->string());
    command.args = lms_server_start_args();
    (void)start_detached(std::move(command));
  }
  core::set_install_phase(record, "starting", "Waiting for LM Studio server...");
  for (int attempt = 1; attempt <= waits.server_attempts; ++attempt) {
    std::this_thread::sleep_for(waits.server_interval);
    if (lmstudio_server_up()) {
      core::set_install_phase(record, "complete", "LM Studio server is up on localhost:1234.");
      return;
    }
    say("LMStudio", "Server not ready, attempt " + std::to_string(attempt) + "/" + std::to_string(waits.server_attempts));
  }
  end_with_error(record,
       "LM Studio installed but the server didn't come up. Open LM Studio (its AppImage) and turn its server on, "
       "then click Re-Scan.");
}

nlohmann::ordered_json install_lmstudio(backends::BackendsMembers state, InstallWaits waits) {
  bool started = false;
  auto answer = begin_install_job(*state.lmstudio_install, "Downloading LM Studio installer...", started);
  if (started) std::thread(run_lmstudio_install_job, state.lmstudio_install, waits).detach();
  return answer;
}

}  // namespace velto::backends
