#include "image/mlx_image_slots.h"

#include "process/tree_kill.h"

namespace velto::image {

MlxImageServerSlot& mlx_image_server_slot() {
  static MlxImageServerSlot slot;
  return slot;
}

MlxImageRunSlot& mlx_image_run_slot() {
  static MlxImageRunSlot slot;
  return slot;
}

void stop_mlx_server() {
  std::optional<process::ChildHandle> child;
  {
    std::lock_guard hold(mlx_image_server_slot().mutex);
    child.swap(mlx_image_server_slot().child);
  }
  if (child && child->has_child()) process::kill_child_tree(*child);
}

void stop_mlx_image_run_child() {
  auto& slot = mlx_image_run_slot();
  std::lock_guard hold(slot.mutex);
  if (!slot.child) return;
  slot.stop = true;
  process::kill_pid_tree(*slot.child);
}

bool image_run_in_progress() {
  auto& slot = mlx_image_run_slot();
  std::lock_guard hold(slot.mutex);
  return slot.child.has_value() || slot.running.load();
}

}  // namespace velto::image
