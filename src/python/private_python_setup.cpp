#include "python/private_python_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/runtime_root.h"
#include "platform/installer_layer.h"
#include "python/private_python.h"
#include "python/private_python_manifest.h"
#include "python/private_python_reporter.h"

namespace velto::python {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLockPoll{300};
constexpr uint64_t kMegabyte = 1'000'000;

std::unexpected<core::Error> setup_failure(std::string text) {
  return core::fail(core::ErrorKind::kOther, std::move(text));
}
std::unexpected<core::Error> cancelled() { return core::fail(core::ErrorKind::kCancelled, "cancelled"); }

uint64_t whole_rate(double bytes_per_second) {
  if (!(bytes_per_second > 0)) return 0;
  if (bytes_per_second >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(bytes_per_second);
}

core::Status fetch_private_python(const PrivatePythonSource& source, const voice::PythonBuild& build,
                                  SetupObserver& observer, const SetupReasons& reasons) {
  auto client = source.make_client();
  if (!client) return std::unexpected(client.error());
  const auto& cancel = observer.cancel_flag();
  const auto started = Clock::now();
  std::optional<uint64_t> first;
  auto progress = [&](uint64_t bytes) {
    uint64_t rate = 0;
    if (!first) {
      first = bytes;
    } else {
      double seconds = std::max(std::chrono::duration<double>(Clock::now() - started).count(), 0.001);
      rate = whole_rate((static_cast<double>(bytes) - static_cast<double>(*first)) / seconds);
    }
    observer.report_progress(bytes, build.file.size, rate);
  };
  auto outcome = voice::fetch_voice_file(*client, build.file, source.root / "python.tar.gz", cancel, progress);
  observer.report_progress(0, 0, 0);
  if (outcome) return {};
  const auto& error = outcome.error();
  if (error.kind == voice::FetchError::Kind::kCancelled) return cancelled();
  if (error.kind == voice::FetchError::Kind::kNetwork) {
    return setup_failure(reasons.failure + ", and Velto AI could not download its own: " + error.detail +
                         ". Check the internet connection and start the setup again, the download continues "
                         "where it stopped.");
  }
  return setup_failure(voice::private_python_error_text(error, "Python"));
}

core::Result<fs::path> unpack_private_python(const fs::path& root, const std::string& version,
                                             const voice::PythonBuild& build) {
  const fs::path staging = root / "python.partial";
  std::error_code ec;
  fs::create_directories(staging, ec);
  core::Status unpacked = ec ? core::Status(std::unexpected(core::os_error(ec)))
                             : platform::extract_archive_secure(root / "python.tar.gz", staging);
  if (!unpacked) {
    return setup_failure("Python could not be unpacked into " + root.string() + ": " +
                         core::os_error_text(unpacked.error()) + ". Check the free space, then start the setup again.");
  }
  const fs::path interpreter = join_relative_exe(staging / "python", build.exe);
  auto answer = private_python_start_test(interpreter);
  if (!answer) {
    return setup_failure("The downloaded Python could not be started from " + root.string() +
                         ". A security program may be blocking it. Allow the folder and start the setup again.");
  }
  if (*answer != version) {
    return setup_failure("The downloaded Python reports version " + *answer + " instead of " + version +
                         " and was removed. Start the setup again.");
  }
  core::Status marked = core::write_file_atomically(staging / "python" / kPrivatePythonMarker, build.file.sha256);
  core::Status moved = move_private_python_dir(std::move(marked), staging, root);
  if (!moved) {
    return setup_failure("Python could not be moved to " + (root / "python").string() + ": " +
                         core::os_error_text(moved.error()) + ". Start the setup again.");
  }
  return join_relative_exe(root / "python", build.exe);
}

// Takes the setup lock, polling every 300 ms while watching the cancel flag.
std::optional<std::unique_lock<std::mutex>> take_setup_lock(SetupObserver& observer) {
  std::unique_lock<std::mutex> lock(private_python_setup_lock(), std::try_to_lock);
  bool told = false;
  while (!lock.owns_lock()) {
    if (observer.cancel_flag().load()) return std::nullopt;
    if (!told) {
      observer.report_text("waiting for the Python download another setup has started");
      told = true;
    }
    std::this_thread::sleep_for(kLockPoll);
    lock.try_lock();
  }
  return lock;
}

}  // namespace

ReporterObserver::ReporterObserver(core::PrivatePythonReporter& reporter) : reporter_(reporter) {}

void ReporterObserver::report_text(std::string_view text) { reporter_.log_line(text); }

const std::atomic<bool>& ReporterObserver::cancel_flag() { return *reporter_.cancel_flag(); }

void ReporterObserver::report_progress(uint64_t done, uint64_t total, uint64_t bytes_per_second) {
  reporter_.progress(done, total, static_cast<double>(bytes_per_second));
}

PrivatePythonSource default_private_python_source() {
  return {embedded_python_manifest_text(), std::string(kPrivatePythonTarget), private_python_root(),
          &voice::voice_download_client, published_python_build(kPrivatePythonTarget), publisher_access()};
}

core::Result<fs::path> ensure_private_python(SetupObserver& observer, const SetupReasons& reasons) {
  return ensure_private_python(default_private_python_source(), observer, reasons);
}

core::Result<fs::path> ensure_private_python(const PrivatePythonSource& source, SetupObserver& observer,
                                             const SetupReasons& reasons) {
  auto manifest = TRY(voice::read_python_manifest(source.manifest_text));
  auto build = voice::python_build_for_target(manifest.builds, source.target);
  const bool published = !build && source.published && source.published->build.target == source.target;
  if (published) {
    manifest.version = source.published->version;
    build = source.published->build;
  }
  if (!build) {
    return core::fail(core::ErrorKind::kNotFound,
                      "Velto AI has no Python of its own for this system (" + source.target + ").");
  }
  const fs::path& root = source.root;
  auto lock = take_setup_lock(observer);
  if (!lock) return cancelled();
  if (auto found = installed_python_in(root, build->exe)) return *found;
  if (observer.cancel_flag().load()) return cancelled();
  if (published) {
    // The release's own listing gives the digest; without it nothing is fetched.
    DigestRule rule{std::nullopt, build->file.size, source.published->listing, kLargestListedFile};
    auto expected = expected_file(rule, source.access);
    if (!expected) {
      return setup_failure("Velto AI could not get the checksum of its own Python, so it downloaded nothing: " +
                           core::error_text(expected.error()));
    }
    build->file.sha256 = expected->sha256;
  }
  const uint64_t megabytes = (build->file.size + kMegabyte - 1) / kMegabyte;
  observer.report_text(reasons.progress + ", downloading Python " + manifest.version + " (" +
                       std::to_string(megabytes) + " MB) into Velto AI's own folder");
  TRY(remove_if_present(root / "python"));
  TRY(remove_if_present(root / "python.partial"));
  TRY(fetch_private_python(source, *build, observer, reasons));
  if (observer.cancel_flag().load()) return cancelled();
  observer.report_text("unpacking Python");
  auto outcome = unpack_private_python(root, manifest.version, *build);
  std::error_code ignored;
  fs::remove_all(root / "python.partial", ignored);
  fs::remove(root / "python.tar.gz", ignored);
  fs::remove(voice::partial_download_path(root / "python.tar.gz"), ignored);
  if (!outcome) return outcome;
  observer.report_text("Python " + manifest.version + " is ready at " + (root / "python").string());
  return outcome;
}

std::optional<fs::path> installed_private_python() {
  auto pin = private_python_pin();
  if (!pin) return std::nullopt;
  return installed_python_in(private_python_root(), pin->exe);
}

fs::path private_python_root() {
  fs::path python = core::runtime_subfolder(core::RuntimeEntryKind::kPython, core::runtime_defaults().piper_parent)
                        .value_or(core::app_data_dir() / "python");
  if (!python.has_parent_path() || python.parent_path() == python) return core::app_data_dir();
  return python.parent_path();
}

std::optional<fs::path> installed_python_in(const fs::path& root, std::string_view exe) {
  std::error_code ec;
  fs::path interpreter = join_relative_exe(root / "python", exe);
  if (fs::exists(interpreter, ec) && fs::exists(root / "python" / kPrivatePythonMarker, ec)) return interpreter;
  return std::nullopt;
}

fs::path join_relative_exe(const fs::path& folder, std::string_view exe) {
  fs::path joined = folder;
  size_t start = 0;
  while (start <= exe.size()) {
    size_t end = exe.find('/', start);
    if (end == std::string_view::npos) end = exe.size();
    if (end > start) joined /= std::string(exe.substr(start, end - start));
    start = end + 1;
  }
  return joined;
}

core::Status move_private_python_dir(core::Status earlier, const fs::path& staging, const fs::path& root) {
  if (!earlier) return earlier;
  return rename_with_retry(staging / "python", root / "python");
}

core::Status remove_if_present(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return setup_failure("Could not remove " + path.string() + ": " + core::os_error_text(ec.value()) + ".");
  }
  if (!fs::exists(status)) return {};
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return setup_failure("Could not remove " + path.string() + ": " + core::os_error_text(ec.value()) + ".");
  return {};
}

}  // namespace velto::python
