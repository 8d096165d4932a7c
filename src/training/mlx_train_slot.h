// The MLX training job's record (MacEngineJob): the run slot (the run claim,
// the running child's process id, the cancel flag the runner thread reads and
// the photos-read flag), the progress record and the job clock of the silence
// watchdog. The application owns the one MlxTrainJob of the process.
//
//   stop_mlx_train_run_child  when a run is claimed or a child is recorded:
//                             raises the cancel flag and kills the child's
//                             tree (the runner empties the slot); answers
//                             whether there was one.
//   training_in_progress      a run is claimed or a child is recorded.
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/mac_engine_job.h"

namespace velto::training {

struct MlxTrainRunSlot {
  std::mutex mutex;
  std::optional<uint32_t> child;  // under `mutex`
  std::atomic<bool> cancel{false};
  std::mutex claim_mutex;
  // A claimed run with the run id its start named, under `claim_mutex`.
  std::optional<std::optional<std::string>> claim;
  std::atomic<bool> photos_read{false};
};

// The progress of the current or last run.
struct MlxTrainStatus {
  std::optional<std::string> job;
  std::string status = "idle";  // "idle", "running", "complete", "cancelled", "error"
  std::string phase;
  uint32_t percent = 0;
  uint32_t step = 0;
  uint32_t steps = 0;
  std::optional<std::string> trigger;
  std::optional<std::string> error;
  std::optional<std::string> output;
  std::vector<std::string> logs;  // the last 40 output lines
};

using MlxTrainJob = process::MacEngineJob<MlxTrainStatus, MlxTrainRunSlot>;

bool stop_mlx_train_run_child(MlxTrainRunSlot& slot);
bool training_in_progress(MlxTrainJob& job);

}  // namespace velto::training
