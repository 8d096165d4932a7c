#include "media/music_slots.h"

#include "process/tree_kill.h"

namespace velto::media {

void stop_music_run_child(MusicRunSlot& slot) {
  std::lock_guard hold(slot.mutex);
  if (!slot.child || !slot.child->has_child()) return;
  slot.stop = true;
  process::kill_pid_tree(slot.child->id());
}

}  // namespace velto::media
