/*
 * Stops a claimed or running training and tells whether one is under way, taking claim_mutex and
 * mutex one after the other, never nested.
 */
#include "training/mlx_train_slot.h"

#include "process/tree_kill.h"

namespace velto::training {

bool stop_mlx_train_run_child(MlxTrainRunSlot& slot) {
  bool claimed = false;
  {
    std::lock_guard hold(slot.claim_mutex);
    claimed = slot.claim.has_value();
  }
  std::optional<uint32_t> pid;
  {
    std::lock_guard hold(slot.mutex);
    if (!slot.child && !claimed) return false;
    // Raised even without a child, so a start that has not spawned yet refuses itself.
    slot.cancel = true;
    pid = slot.child;
  }
  if (pid) process::kill_pid_tree(*pid);
  return true;
}

}  // namespace velto::training

namespace velto::training {

bool training_in_progress(MlxTrainJob& job) {
  {
    std::lock_guard hold(job.run.claim_mutex);
    if (job.run.claim) return true;
  }
  std::lock_guard hold(job.run.mutex);
  return job.run.child.has_value();
}

}  // namespace velto::training
