#include "backends/ollama_install.h"

#include <cstring>
#include <filesystem>
#include <thread>

#include "backends/install_sources.h"
#include "backends/members.h"
#include "core/console_line.h"
#include "core/errors.h"
#include "core/logging.h"
#include "net/http_client.h"
#include "platform/installer_layer.h"
#include "process/job_group.h"
#include "process/spawn.h"
#include "process/tree_kill.h"
#include "python/installer_download.h"
#include "python/python_commands.h"

namespace velto::backends {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "velto_ai::commands::install::ollama";

using core::say;

// The operating system's own words, as a failed spawn reports them.
std::string os_words(const core::Error& error) {
  if (error.os_code != 0) return std::string(std::strerror(error.os_code)) + " (os error " +
                                 std::to_string(error.os_code) + ")";
  return error.message;
}

// Keeps the new child, killing (and waiting for) the one stored before.
void keep_child(const SharedChild& slot, process::ChildHandle child) {
  auto stored = slot->lock();
  if (*stored && (*stored)->has_child()) process::kill_child_tree(**stored);
  *stored = std::move(child);
}

bool ollama_answers() {
  net::HttpRequest request;
  request.url = "http://localhost:11434/api/tags";
  request.total_timeout = std::chrono::seconds(3);
  auto answer = net::http_call(request);
  return answer && answer->head.status >= 200 && answer->head.status <= 299;
}

// What the user can do when the archive cannot be proven.
constexpr const char* kInstallYourself =
    " Install Ollama yourself from https://ollama.com/download; Velto AI finds an existing install.";

// Downloads, verifies and unpacks the release from a private folder, which
// is gone again when this returns. Nothing is downloaded before the archive's
// digest is known. Answers the message of a failure.
std::optional<std::string> fetch_and_unpack(core::Guarded<core::InstallStatus>& record) {
  ReleaseSource source = release_source(kOllamaProduct);
  auto expected = python::expected_file(digest_rule(source));
  if (!expected) {
    core::log::error(kLogTarget, "refused to download an unprovable Ollama archive",
                     {{"error", core::error_text(expected.error())}});
    if (expected.error().kind == core::ErrorKind::kNotFound) {
      return std::string("Velto AI will not install Ollama unchecked: no SHA-256 for its archive could be had "
                         "from this build or from Ollama's release listing.") + kInstallYourself;
    }
    return core::error_text(expected.error()) + kInstallYourself;
  }
  say("Ollama", "Downloading " + source.url + "...");
  auto folder = PrivateTempDir::create();
  if (!folder) return "Download failed: Create file: " + core::error_text(folder.error());
  fs::path file = folder->path() / "ollama-linux-amd64.tgz";
  auto fetched = python::download_installer_hashed(source.url, file, record, expected->size);
  if (!fetched) return "Download failed: " + core::error_text(fetched.error());
  if (auto checked = python::verify_download(file, *expected, *fetched, "Ollama"); !checked) {
    core::log::error(kLogTarget, "refused to execute an unverified Ollama installer",
                     {{"error", core::error_text(checked.error())}});
    return core::error_text(checked.error());
  }
  core::set_install_phase(record, "installing", "Download complete. Installing Ollama...");
  if (auto unpacked = platform::install_archive_folder(file, ollama_install_folder()); !unpacked) {
    return "Could not run installer: " + core::error_text(unpacked.error());
  }
  core::set_install_phase(record, "starting", "Installer finished (code 0). Starting Ollama...");
  return std::nullopt;
}

}  // namespace

void run_ollama_install_job(core::SharedGuarded<core::InstallStatus> shared, SharedChild child, InstallWaits waits) {
  core::Guarded<core::InstallStatus>& record = *shared;
  if (auto failure = fetch_and_unpack(record)) {
    core::set_install_phase(record, "error", *failure);
    return;
  }

  process::ChildCommand serve(ollama_program().string());
  serve.arg("serve");
  serve.stdin_mode = process::Stdio::kNull;
  serve.stdout_mode = process::Stdio::kNull;
  serve.stderr_mode = process::Stdio::kNull;
  auto started = process::spawn_child(serve);
  if (!started) {
    core::set_install_phase(record, "error",
                            "Ollama installed, but `ollama serve` could not be started: " + os_words(started.error()) +
                                ". Open a terminal and run `ollama serve` to see what it says.");
    return;
  }
  // No parent-death signal: this thread ends after the install, and Ollama
  // must outlive it. The job group ends it with the program.
  process::assign_to_job_object(static_cast<uint32_t>(started->pid()));
  keep_child(child, std::move(*started));

  core::set_install_phase(record, "starting", "Waiting for Ollama to start...");
  for (int attempt = 1; attempt <= waits.server_attempts; ++attempt) {
    std::this_thread::sleep_for(waits.server_interval);
    if (ollama_answers()) {
      core::set_install_phase(record, "complete", "Ollama is ready!");
      return;
    }
    say("Ollama", "Not ready yet, attempt " + std::to_string(attempt) + "/" + std::to_string(waits.server_attempts));
  }
  core::set_install_phase(record, "error", "Ollama installed but not responding. Try restarting the app.");
}

nlohmann::ordered_json install_ollama(backends::BackendsMembers state, InstallWaits waits) {
  bool started = false;
  auto answer = begin_install_job(*state.ollama_install, "Downloading Ollama installer...", started);
  if (started) {
    core::log::info(kLogTarget, "ollama install start");
    std::thread(run_ollama_install_job, state.ollama_install, state.ollama_child, waits).detach();
  }
  return answer;
}

nlohmann::ordered_json install_ollama_status(backends::BackendsMembers state) {
  return python::install_status_report(*state.ollama_install);
}

}  // namespace velto::backends
