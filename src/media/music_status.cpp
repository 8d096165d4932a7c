/*
 * Reports what the music engine has on disk and whether it is in use, and removes its weights on
 * request. Both calls work from the same engine folder and the same busy test, which covers a held
 * claim as well as a live child. Removal passes its refusals first and touches the disk only after
 * them, so a refused call changes nothing.
 */
#include "media/music_status.h"

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/paths.h"
#include "media/music_engine.h"

// GCC 12 misreads the inlined string copies of the texts below as
// out-of-bounds (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velto::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool run_busy(const MediaMembers& members) { return members.music != nullptr && music_busy(*members.music); }

}  // namespace

json mlx_music_status(const MediaMembers& members) {
  const fs::path engine = music_engine_dir();
  // Two separate facts: the Python environment alone, and the engine as a whole. After a removal
  // the first can still hold, as the venv folder is not touched.
  const bool engine_installed = music_env_ready(engine / "venv", members.music_source_host);
  const bool installed = music_engine_installed(engine, members.music_source_host);
  const bool running = run_busy(members);
  const bool available = members.platform.mac_engines;
  const json model = {
      {"id", kMusicModelId},
      {"name", "ACE-Step 1.5 Turbo"},
      {"repo", kMusicWeightsRepo},
      {"sizeGB", 10.1},
      {"minRamGB", 48},
      {"unfiltered", false},
      {"description",
       "Songs with vocals or instrumentals from a style prompt and your lyrics, up to four minutes. Runs on Apple "
       "Silicon through MLX. The download is the official ACE-Step 1.5 release with its song-writing language "
       "model."},
      {"installed", installed},
  };
  return json{
      {"available", available},
      {"appleSilicon", available},
      {"engineInstalled", engine_installed},
      {"engineVersion", engine_installed ? json(kMusicEngineVersion) : json(nullptr)},
      {"engineCommit", kMusicSourceCommit},
      {"installed", installed},
      {"running", running},
      {"outputsRoot", core::music_dir().string()},
      {"model", model},
  };
}

core::Result<json> mlx_music_delete(const MediaMembers& members) {
  if (run_busy(members)) return core::fail(core::ErrorKind::kUnavailable, std::string(kMusicDeleteBusyText));
  // Without an install status to ask, no install counts as running and the removal goes on.
  if (members.music_install.status && core::install_is_running(*members.music_install.status)) {
    return core::fail(core::ErrorKind::kUnavailable, std::string(kMusicDeleteInstallingText));
  }
  const fs::path engine = music_engine_dir();
  const fs::path checkpoints = engine / "checkpoints";
  std::error_code ec;
  // A folder that cannot be examined also gives false here, so it is answered as not installed.
  if (!fs::is_directory(checkpoints, ec)) {
    return core::fail(core::ErrorKind::kNotFound, std::string(kMusicModelId) + " is not installed");
  }
  // A failure part way can leave some weights deleted; the caller then gets an I/O error, and the
  // cache below is kept.
  fs::remove_all(checkpoints, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "delete " + std::string(kMusicModelId) + ": " + core::error_text(core::os_error(ec)));
  }
  // The result is not looked at: once the weights are gone, a leftover cache does not change the
  // answer.
  fs::remove_all(engine / ".hf-cache", ec);
  return json{{"ok", true}, {"id", kMusicModelId}};
}

}  // namespace velto::media
