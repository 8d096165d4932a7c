// The MLX training run's slot: the running child's process id and the cancel
// flag the runner thread reads. The application owns the one slot of a run;
// the trainer that fills it arrives with its own subsystem.
//
//   stop_mlx_train_run_child  when a child is recorded: raises the cancel flag
//                             and kills the child's tree (the runner empties
//                             the slot); answers whether there was one.
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velto::training {

struct MlxTrainRunSlot {
  std::mutex mutex;
  std::optional<uint32_t> child;  // under `mutex`
  std::atomic<bool> cancel{false};
};

bool stop_mlx_train_run_child(MlxTrainRunSlot& slot);

}  // namespace velto::training
