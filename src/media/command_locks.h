// The two process-wide locks of the media commands. They guard no data: each
// only makes the installs and removals of one engine run one after the other.
//   music_lock  held by the bodies of mlx_music_install and mlx_music_delete.
//   video_lock  held by the bodies of video_install_mlx, video_install_model,
//               video_delete_model and video_generate (which only tries it).
// A body that threw while holding one released it; the next taker gets it as
// usual. Safe from any thread.
#pragma once

#include <mutex>
#include <string_view>

namespace velto::media {

std::mutex& music_lock();
std::mutex& video_lock();

// video_generate's answer while an install or removal of a video model holds
// video_lock.
inline constexpr std::string_view kVideoLockBusyText =
    "A video model is being installed or removed right now. Try again in a moment.";

}  // namespace velto::media
