#include "image/mlx_image_slots.h"

#include "process/tree_kill.h"

namespace velto::image {

void stop_mlx_server(MlxImageServerSlot& slot) {
  std::optional<process::ChildHandle> child;
  {
    std::lock_guard hold(slot.mutex);
    child.swap(slot.child);
  }
  if (child && child->has_child()) process::kill_child_tree(*child);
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
