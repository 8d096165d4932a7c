// Update staging for AppImage users: `self_migrate_stage` downloads the
// signed AppImage named by the update feed and checks its minisign signature;
// `self_migrate_finish` installs the checked file into the user's data folder
// with a desktop entry and icons and starts it once this process has ended.
//
// Files under the install target ($XDG_DATA_HOME, else ~/.local/share):
// "velto-ai/Velto.AI.AppImage.part" (staged), "velto-ai/Velto.AI.AppImage"
// (installed), "applications/Velto AI.desktop", and the icons under
// "icons/hicolor/<size>/apps/velto-ai.png".
//
// The staged file is created 0600 with O_EXCL|O_NOFOLLOW. After a good
// signature its SHA-256 is kept in memory; the finish recomputes it just
// before installing and refuses a file that changed or that this run did not
// stage. Copies managed by a package installer ("deb", "rpm") never migrate.
//
// Progress goes out as "update-migration" events {"phase", "downloaded",
// "total"}. Both bodies block (network, disk, children): run them on the
// blocking pool. One stage or finish at a time is expected; the remembered
// digest is guarded.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/install_method.h"
#include "core/result.h"

namespace velto::app {

using MigrationAnswer = core::Result<nlohmann::json>;
// Receives each "update-migration" payload.
using MigrationEvents = std::function<void(const nlohmann::json& payload)>;

struct SelfMigrateOptions {
  // The updater settings: {"endpoints": [...], "pubkey": "..."}, or null.
  nlohmann::json updater;
  // How this copy is installed (probe_install_method by default).
  std::function<InstallMethod()> install_probe;
  // Whole-request limit of the manifest request; the download's limit on
  // each wait for data.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
};

// The real install probe, no updater settings.
SelfMigrateOptions default_self_migrate_options();
// The application's own options: `updater_settings` (the build's "updater"
// settings) and the real install probe.
SelfMigrateOptions app_self_migrate_options(const nlohmann::json& updater_settings);

// What the update feed offers for this platform.
struct UpdateManifest {
  std::string version;
  std::string url;
  std::string signature;
  std::string notes;     // "" when the manifest has none
  std::string pub_date;  // "" when the manifest has none
  std::string endpoint;  // the address that answered it
};

// Checks the updater settings, then asks the endpoints in order and answers
// the first manifest that passes every check, else the last failure.
core::Result<UpdateManifest> read_update_manifest(const SelfMigrateOptions& options);

// {"version", "notes", "date", "page"} when the feed offers a version newer
// than this program's, else null. "page" is the feed's release page: the
// feed's address without its "/download/latest.json" tail.
core::Result<nlohmann::json> check_for_update(const SelfMigrateOptions& options);

// Whether dotted version `candidate` is newer than `current` ("3.0.12" >
// "3.0.11"; a leading "v" and trailing zero parts are ignored).
bool is_newer_version(std::string_view candidate, std::string_view current);

// {"version", "bytes", "staged"} or the failure.
MigrationAnswer self_migrate_stage(const SelfMigrateOptions& options, const MigrationEvents& events);

// {"exe_path", "desktop_file", "icons"} or the failure. The new version
// starts detached and waits for this process to end.
MigrationAnswer self_migrate_finish(const SelfMigrateOptions& options, const MigrationEvents& events);

// The desktop entry for an installed AppImage at `exe`.
std::string desktop_entry_text(const std::string& exe);

// Forgets what the last stage checked (tests).
void forget_staged_update_for_tests();

}  // namespace velto::app
