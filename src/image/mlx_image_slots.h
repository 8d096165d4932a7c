// The MLX image engine's run state: the image server slot (the server child
// while it runs, with what its diagnosis needs) and the image run slot (stop
// flag, the run's child process id, running flag). The application owns the
// one MlxImageSlots of a run.
//
// Server slot (the caller holds `mutex` for the *_locked operations):
//   store_mlx_server_child  takes out any earlier child, then records the new
//                           one with its log, log offset and engine folder.
//   take_mlx_server_child   kills and reaps the child when there is one (its
//                           process tree, forced), and in every case clears
//                           `last_start_error`.
//   stop_mlx_server         take_mlx_server_child under the mutex.
// Run slot:
//   stop_mlx_image_run_child  raises the run's stop flag and kills the recorded
//                             child's tree (the run's own thread empties the slot).
//   image_run_in_progress     the run slot holds a child, else its running flag.
// Each is a no-op (or false) when nothing runs. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "process/child_handle.h"

namespace velto::image {

struct MlxImageServerSlot {
  std::mutex mutex;
  // Everything below is under `mutex`.
  std::optional<process::ChildHandle> child;
  std::filesystem::path log_path;   // server.log of the owned run
  uint64_t log_offset = 0;          // where this run's output begins
  std::filesystem::path engine_dir;
  // Why the last owned server ended, once it was found dead.
  std::optional<std::string> last_start_error;
};
using MlxServerSlot = MlxImageServerSlot;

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

struct MlxServerRun {
  process::ChildHandle child;
  std::filesystem::path log_path;
  uint64_t log_offset = 0;
  std::filesystem::path engine_dir;
};

void take_mlx_server_child_locked(MlxImageServerSlot& slot);
void store_mlx_server_child_locked(MlxImageServerSlot& slot, MlxServerRun run);
void stop_mlx_server(MlxImageServerSlot& slot);
void stop_mlx_image_run_child(MlxImageRunSlot& slot);
bool image_run_in_progress(MlxImageRunSlot& slot);

}  // namespace velto::image
