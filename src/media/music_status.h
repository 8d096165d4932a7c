// The music engine's status and the removal of its weights: the bodies of
// mlx_music_status and mlx_music_delete.
//
//   mlx_music_status  whether this system runs the engine, whether the
//                     environment and the weights are installed (read fresh
//                     from disk on every call), whether a track is being
//                     made, where tracks go, and the one catalogue entry.
//                     Changes nothing and never fails.
//   mlx_music_delete  removes E/checkpoints and E/.hf-cache; refuses while a
//                     track job holds the run or the install runs. The
//                     environment stays, so a later install only downloads
//                     the weights. The command layer runs it under music_lock.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "media/media_members.h"

namespace velto::media {

inline constexpr std::string_view kMusicDeleteBusyText =
    "A track is being made. Wait for it to finish before removing the model.";
inline constexpr std::string_view kMusicDeleteInstallingText =
    "The music model is still installing. Wait for it to finish, or stop it first.";

nlohmann::json mlx_music_status(const MediaMembers& members);
core::Result<nlohmann::json> mlx_music_delete(const MediaMembers& members);

}  // namespace velto::media
