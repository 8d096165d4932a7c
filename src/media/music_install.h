// The music engine install: the bodies of mlx_music_install,
// mlx_music_install_status and mlx_music_cancel_install, and the install
// thread install_music_engine.
//
// The install, on the music install slot, makes or reuses E/venv, fills it
// with the 6 build tools ("--only-binary :all:") and the 125 engine entries
// ("--no-build-isolation"), checks "import acestep.inference, soundfile" and
// writes the marker; then it lists the weights repository at its revision,
// downloads the files of the four weight folders into E/checkpoints and
// writes the pack file. Each half is skipped when its test already passes.
// Failures end the slot through finish_install (a cancel: "idle" with
// "Cancelled."). Off a Mac with Apple silicon the install body answers
// kMusicNeedsAppleSilicon before it reads anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "media/media_members.h"

namespace velto::media {

inline constexpr std::string_view kMusicNeedsAppleSilicon =
    "Local music on a Mac needs Apple Silicon. Use the ComfyUI lane on this system.";

// The download child's program: snapshot_download(repo_id, revision,
// local_dir, allow_patterns) from its arguments.
extern const std::string_view kMusicSnapshotScript;

core::Result<nlohmann::json> mlx_music_install(const MediaMembers& members);
nlohmann::ordered_json mlx_music_install_status(const MediaMembers& members);
nlohmann::json mlx_music_cancel_install(const MediaMembers& members);

// The install thread's body; `members` is a copy owned by the thread.
void install_music_engine(const MediaMembers& members, const std::filesystem::path& engine_dir);

}  // namespace velto::media
