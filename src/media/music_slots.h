// The music engine's run state: the run slot (stop flag and the child making a
// track) and the music job record (its running flag). The application owns the
// one MusicRuns of a run; the engine that fills it arrives with its own
// subsystem.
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

namespace velto::media {

struct MusicRunSlot {
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::optional<process::ChildHandle> child;  // under `mutex`
};

struct MusicJob {
  std::mutex mutex;
  bool running = false;  // under `mutex`
};

struct MusicRuns {
  MusicRunSlot run;
  MusicJob job;
};

void stop_music_run_child(MusicRunSlot& slot);

}  // namespace velto::media
