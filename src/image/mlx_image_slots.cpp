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

ImageRunClaim::~ImageRunClaim() {
  if (state_ == nullptr) return;
  std::lock_guard hold(state_->slot_mutex);
  state_->claimed = false;
  state_->run_id.reset();
}

std::optional<ImageRunClaim> claim_image_run(ImageRunState& state, std::optional<std::string> run_id) {
  std::lock_guard hold(state.slot_mutex);
  if (state.claimed) return std::nullopt;
  state.stop_requested = false;
  state.claimed = true;
  state.run_id = std::move(run_id);
  return std::optional<ImageRunClaim>(std::in_place, state);
}

bool image_run_in_progress(ImageRunState& state) {
  {
    std::lock_guard hold(state.slot_mutex);
    if (state.claimed) return true;
  }
  std::lock_guard hold(state.child_mutex);
  return state.busy;
}

namespace {

// With both locks held (child record first): raise the stop request and end
// the busy child's tree, when `matches` accepts the claimed slot.
template <typename Matches>
bool stop_run(ImageRunState& state, Matches matches) {
  std::lock_guard child_hold(state.child_mutex);
  std::lock_guard slot_hold(state.slot_mutex);
  if (!matches(state)) return false;
  state.stop_requested = true;
  if (state.busy && state.pid != 0) process::kill_pid_tree(state.pid);
  return true;
}

}  // namespace

bool stop_mlx_image_run_child(ImageRunState& state) {
  return stop_run(state, [](const ImageRunState& s) { return s.busy || s.claimed; });
}

bool stop_image_run_with_id(ImageRunState& state, std::string_view run_id) {
  return stop_run(state, [&](const ImageRunState& s) { return s.claimed && s.run_id == run_id; });
}

ImageRunProgress image_run_progress(ImageRunState& state) {
  ImageRunProgress progress;
  progress.running = image_run_in_progress(state);
  if (progress.running) {
    progress.step = state.step.load();
    progress.steps = state.total_steps.load();
  }
  return progress;
}

}  // namespace velto::image
