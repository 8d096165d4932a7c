// The running video job's child, as the application holds it (its
// mlx_video_child): present from the start of a job until the job's waiter
// sees it end, a cancel takes it, or stop-everything stops it.
//
//   stop_video_child  takes the child out, kills its process tree, reaps it
//                     and removes the job's Motion Control video (a failure
//                     is ignored); answers whether a child was present. The
//                     lock is held through the kill, so no new job can start
//                     beside a dying one.
//   video_job_running whether the slot holds a job's child.
#pragma once

#include <filesystem>
#include <optional>

#include "core/guarded.h"
#include "process/child_handle.h"

namespace velto::media {

struct RunningVideo {
  process::ChildHandle child;
  std::optional<std::filesystem::path> control_video;  // a Motion Control job's edge-map video
};

using VideoChildSlot = core::SharedGuarded<std::optional<RunningVideo>>;

bool stop_video_child(core::Guarded<std::optional<RunningVideo>>& video_child);

inline bool video_job_running(const VideoChildSlot& video_child) {
  return video_child && video_child->lock()->has_value();
}

}  // namespace velto::media
