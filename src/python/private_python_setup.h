// Setting up the program's own Python: one setup at a time (the setup lock),
// the pinned archive downloaded with progress and resumable, unpacked into
// "python.partial", start-tested, marked complete and moved to "python"
// under the private root.
//
// Blocking: callers run it on their install thread. The observer may be
// called from that thread only; its owner provides the locking of whatever
// it forwards to.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "python/private_python_manifest.h"
#include "python/publisher_digest.h"
#include "voice/python_manifest.h"
#include "voice/voice_download.h"

namespace velto::core {
class PrivatePythonReporter;
}

namespace velto::python {

// What a caller of the setup supplies.
class SetupObserver {
 public:
  virtual ~SetupObserver() = default;
  virtual void report_text(std::string_view text) = 0;
  virtual const std::atomic<bool>& cancel_flag() = 0;
  virtual void report_progress(uint64_t done, uint64_t total, uint64_t bytes_per_second) = 0;
};

// Forwards to a PrivatePythonReporter (text to the job log, progress to its
// download fields).
class ReporterObserver : public SetupObserver {
 public:
  explicit ReporterObserver(core::PrivatePythonReporter& reporter);
  void report_text(std::string_view text) override;
  const std::atomic<bool>& cancel_flag() override;
  void report_progress(uint64_t done, uint64_t total, uint64_t bytes_per_second) override;

 private:
  core::PrivatePythonReporter& reporter_;
};

// Why the private Python is fetched: `progress` starts the progress text,
// `failure` the text of a broken-off download.
struct SetupReasons {
  std::string progress;
  std::string failure;
};

// Everything the setup reads from outside, so tests can give their own.
// `published` stands in when the manifest has no build for the target: its
// digest is read from the release's listing (through `access`) after the
// setup lock is taken and before anything is downloaded.
struct PrivatePythonSource {
  std::string manifest_text;
  std::string target;
  std::filesystem::path root;
  std::function<core::Result<voice::DownloadClient>()> make_client;
  std::optional<PublishedPythonBuild> published = std::nullopt;
  PublisherAccess access = publisher_access();
};

// The embedded manifest, this system's target and published build,
// private_python_root and voice_download_client.
PrivatePythonSource default_private_python_source();

// Answers the interpreter's path, or one user text ("cancelled" for a cancel).
core::Result<std::filesystem::path> ensure_private_python(SetupObserver& observer, const SetupReasons& reasons);
core::Result<std::filesystem::path> ensure_private_python(const PrivatePythonSource& source,
                                                          SetupObserver& observer, const SetupReasons& reasons);

// The interpreter of an installed private Python (manifest, build, interpreter
// and marker all present), else nothing.
std::optional<std::filesystem::path> installed_private_python();

// The parent of the runtime folder's "python" entry; app_data_dir/"python"'s
// parent stands in when that cannot be resolved.
std::filesystem::path private_python_root();

// root/"python"/exe when that file and root/"python"/".kh-python-complete" exist.
std::optional<std::filesystem::path> installed_python_in(const std::filesystem::path& root, std::string_view exe);

// Joins the "/"-separated `exe` onto `folder` one segment at a time.
std::filesystem::path join_relative_exe(const std::filesystem::path& folder, std::string_view exe);

// Renames staging/"python" onto root/"python" unless `earlier` failed.
core::Status move_private_python_dir(core::Status earlier, const std::filesystem::path& staging,
                                     const std::filesystem::path& root);

// Removes a file or (not following links) a whole folder; absent is success.
// "Could not remove {path}: {reason}."
core::Status remove_if_present(const std::filesystem::path& path);

}  // namespace velto::python
