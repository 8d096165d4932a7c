/*
 * Starts the set-up of the video engine and reports on it, with the install slot as the state
 * shared by the two commands and the background job. A start request answers at once; the job
 * later writes its end, success or failure, into the slot, where the status command finds it.
 */
#include "media/video_engine_setup.h"

#include <thread>

#include "core/errors.h"

namespace velto::media {

namespace {

nlohmann::json answer(std::string_view status) { return {{"ok", true}, {"status", status}}; }

}  // namespace

core::Result<nlohmann::json> video_install_mlx(const platform::PlatformFacts& platform, const core::InstallSlot& slot,
                                               const python::VideoEngineSetup& setup) {
  if (!platform.mac_engines) return core::fail(core::ErrorKind::kUnavailable, std::string(kMlxVideoOnlyText));
  if (core::install_is_running(*slot.status)) return answer("installing");
  if (auto interpreter = python::video_engine_python(); interpreter && python::mlx_video_version(*interpreter)) {
    if (core::try_begin_install(slot)) core::mark_install_complete(*slot.status, "mlx-video already installed");
    return answer("complete");
  }
  if (core::try_begin_install(slot)) {
    // The thread is detached, so it takes copies of slot and setup: the caller's references may be
    // gone long before the job ends.
    std::thread([slot, setup] { video_engine_setup_job(slot, setup); }).detach();
  }
  return answer("installing");
}

nlohmann::ordered_json video_install_mlx_status(const core::InstallSlot& slot) {
  return core::install_progress_json(core::install_snapshot(*slot.status));
}

void video_engine_setup_job(const core::InstallSlot& slot, const python::VideoEngineSetup& setup) {
  if (auto installed = python::ensure_mlx_video_package(slot, setup); !installed) {
    core::finish_install(*slot.status, slot.cancel->load(), core::error_text(installed.error()));
    return;
  }
  core::mark_install_complete(*slot.status, "mlx-video installed");
}

}  // namespace velto::media
