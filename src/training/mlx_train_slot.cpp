#include "training/mlx_train_slot.h"

#include "process/tree_kill.h"

namespace velto::training {

bool stop_mlx_train_run_child(MlxTrainRunSlot& slot) {
  std::optional<uint32_t> pid;
  {
    std::lock_guard hold(slot.mutex);
    if (!slot.child) return false;
    slot.cancel = true;
    pid = slot.child;
  }
  process::kill_pid_tree(*pid);
  return true;
}

}  // namespace velto::training

namespace velto::training {

bool training_in_progress(MlxTrainJob& job) {
  std::lock_guard hold(job.run.mutex);
  return job.run.child.has_value();
}

}  // namespace velto::training
