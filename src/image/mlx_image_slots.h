// The MLX image engine's run state: the image server slot (the server child
// while it runs) and the image run slot (stop flag, the run's child process id,
// running flag). The application owns the one MlxImageSlots of a run; the
// engine that fills it arrives with its own subsystem, stop-everything and the
// busy checks read it already.
//
//   stop_mlx_server           kills and reaps the server child, empties the slot.
//   stop_mlx_image_run_child  raises the run's stop flag and kills the recorded
//                             child's tree (the run's own thread empties the slot).
//   image_run_in_progress     the run slot holds a child, else its running flag.
// Each is a no-op (or false) when nothing runs. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "process/child_handle.h"

namespace velto::image {

struct MlxImageServerSlot {
  std::mutex mutex;
  std::optional<process::ChildHandle> child;
};

struct MlxImageRunSlot {
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::optional<uint32_t> child;  // under `mutex`
  std::atomic<bool> running{false};
};

struct MlxImageSlots {
  MlxImageServerSlot server;
  MlxImageRunSlot run;
};

void stop_mlx_server(MlxImageServerSlot& slot);
void stop_mlx_image_run_child(MlxImageRunSlot& slot);
bool image_run_in_progress(MlxImageRunSlot& slot);

}  // namespace velto::image
