#include "image/mlx_image_slots.h"

#include "process/tree_kill.h"

namespace velto::image {

void take_mlx_server_child_locked(MlxImageServerSlot& slot) {
  std::optional<process::ChildHandle> child;
  child.swap(slot.child);
  slot.log_path.clear();
  slot.log_offset = 0;
  slot.engine_dir.clear();
  slot.last_start_error.reset();
  if (child && child->has_child()) process::kill_child_tree(*child);
}

void store_mlx_server_child_locked(MlxImageServerSlot& slot, MlxServerRun run) {
  take_mlx_server_child_locked(slot);
  slot.child = std::move(run.child);
  slot.log_path = std::move(run.log_path);
  slot.log_offset = run.log_offset;
  slot.engine_dir = std::move(run.engine_dir);
}

void stop_mlx_server(MlxImageServerSlot& slot) {
  std::lock_guard hold(slot.mutex);
  take_mlx_server_child_locked(slot);
}

void stop_mlx_image_run_child(MlxImageRunSlot& slot) {
  std::lock_guard hold(slot.mutex);
  if (!slot.child) return;
  slot.stop = true;
  process::kill_pid_tree(*slot.child);
}

bool image_run_in_progress(MlxImageRunSlot& slot) {
  std::lock_guard hold(slot.mutex);
  return slot.child.has_value() || slot.running.load();
}

}  // namespace velto::image
