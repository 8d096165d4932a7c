// The MLX training job's record (MacEngineJob): the run slot (the running
// child's process id and the cancel flag the runner thread reads), the job
// status and the job clock of the silence watchdog. The application owns the
// one MlxTrainJob of a run; the trainer that fills it arrives with its own
// subsystem.
//
//   stop_mlx_train_run_child  when a child is recorded: raises the cancel flag
//                             and kills the child's tree (the runner empties
//                             the slot); answers whether there was one.
//   training_in_progress      the slot holds a child's process id.
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "process/mac_engine_job.h"

namespace velto::training {

struct MlxTrainRunSlot {
  std::mutex mutex;
  std::optional<uint32_t> child;  // under `mutex`
  std::atomic<bool> cancel{false};
};

struct MlxTrainStatus {
  bool running = false;
};

using MlxTrainJob = process::MacEngineJob<MlxTrainStatus, MlxTrainRunSlot>;

bool stop_mlx_train_run_child(MlxTrainRunSlot& slot);
bool training_in_progress(MlxTrainJob& job);

}  // namespace velto::training
