// The music engine's job record (MacEngineJob): the run slot (stop flag and
// the child making a track), the job status (its running flag) and the job
// clock of the silence watchdog. The application owns the one MusicRuns of a
// run; the engine that fills it arrives with its own subsystem.
//
//   stop_music_run_child  raises the stop flag and kills the recorded child's
//                         tree (the run's own thread reaps it and empties the
//                         slot); a no-op when no child runs.
// Safe from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "process/child_handle.h"
#include "process/mac_engine_job.h"

namespace velto::media {

struct MusicRunSlot {
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::optional<process::ChildHandle> child;  // under `mutex`
};

struct MusicJobStatus {
  bool running = false;
};

using MusicRuns = process::MacEngineJob<MusicJobStatus, MusicRunSlot>;

void stop_music_run_child(MusicRunSlot& slot);

}  // namespace velto::media
