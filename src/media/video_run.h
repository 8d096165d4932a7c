// A video job after its child started: the waiter that writes the outcome,
// and the bodies of video_progress, video_cancel and video_status.
//
//   watch_video_job  every 500 ms asks the job's own child whether it ended.
//                    When the slot holds no child, another child, or a later
//                    job's generation, the job was cancelled or stopped (and
//                    maybe followed by a new one): the waiter ends without a
//                    word. Otherwise it takes the child out, gives the output
//                    threads up to 2 s to finish, removes the control video
//                    and writes the outcome: complete when the clip exists
//                    after exit 0, else the no-video, out-of-memory (one of
//                    the last 40 log lines) or exit-code text.
//   video_progress   {"running", "status", "logs", "error"}.
//   video_cancel     {"ok": true} after killing the child's tree (the slot
//                    reads "error" "cancelled"), {"ok": true, "was_running":
//                    false} when no child ran.
//   video_status     the engines, the installed models and whether a job runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "media/video_child.h"
#include "platform/platform_facts.h"
#include "process/install_state.h"

namespace velto::media {

inline constexpr std::string_view kVideoNoClipText =
    "The video engine finished without writing a video. Its last lines are in the log above.";
inline constexpr std::string_view kVideoOutOfMemoryText =
    "The video engine ran out of memory. Close other apps and try again, or try a shorter video or a smaller model.";

struct VideoJobWatch {
  std::string job_id;
  std::filesystem::path output;
  std::optional<std::filesystem::path> control_video;
  uint32_t pid = 0;
  uint64_t generation = 0;
  // Raised by each output thread as it ends (two in all).
  std::shared_ptr<std::atomic<int>> outputs_done;
  std::chrono::milliseconds poll{500};
};

void watch_video_job(core::InstallSlot slot, VideoChildSlot video_child, VideoJobWatch job);

nlohmann::json video_progress(const VideoChildSlot& video_child, const core::InstallSlot& slot);
nlohmann::json video_cancel(const VideoChildSlot& video_child, const core::InstallSlot& slot);
nlohmann::json video_status(const platform::PlatformFacts& platform, const VideoChildSlot& video_child);

}  // namespace velto::media
