/*
 * Keeps the one music run exclusive and carries stop requests to it. A claim resets the shared
 * record for a new job, the job's outcome is written into that record while the claim is still
 * held, and the claim's destructor then lets the next job in.
 */
#include "media/music_slots.h"

#include "process/tree_kill.h"

namespace velto::media {

MusicRunClaim::~MusicRunClaim() {
  // A moved-from claim holds null, so handing the claim to the watcher thread does not free the
  // run early.
  if (state_ == nullptr) return;
  std::lock_guard hold(state_->run.claim_mutex);
  state_->run.claimed = false;
  state_->run.claim_run.reset();
}

std::optional<MusicRunClaim> claim_music_run(MusicRunState& state, std::optional<std::string> run,
                                             const std::string& job) {
  std::lock_guard hold(state.run.claim_mutex);
  if (state.run.claimed) return std::nullopt;
  state.run.claimed = true;
  state.run.claim_run = std::move(run);
  state.run.stop = false;
  {
    auto record = process::lock_job_state(state);
    *record = MusicProgress{};
    record->job = job;
    record->status = "running";
    record->phase = "Freeing memory";
  }
  process::touch_job_output_time(state);
  return MusicRunClaim(state);
}

std::optional<std::optional<std::string>> music_claim_run(MusicRunState& state) {
  std::lock_guard hold(state.run.claim_mutex);
  if (!state.run.claimed) return std::nullopt;
  return state.run.claim_run;
}

void finish_music_job(MusicRunState& state, const std::optional<std::string>& error) {
  auto record = process::lock_job_state(state);
  if (!error) {
    record->status = "complete";
    record->percent = 100;
    record->error.reset();
  } else if (*error == kMusicStoppedText) {
    record->status = "cancelled";
    record->error = "cancelled";
  } else {
    record->status = "error";
    record->error = *error;
  }
}

bool stop_music_run_child(MusicRunState& state) {
  std::optional<uint32_t> pid;
  {
    // generate_track tests the stop flag and starts the child under this same lock. A stop
    // therefore either raises the flag before that test, or finds the new child's process id here.
    std::lock_guard hold(state.run.child_mutex);
    if (!state.run.child_running) {
      std::lock_guard claim(state.run.claim_mutex);
      if (!state.run.claimed) return false;
    } else {
      pid = state.run.child_pid;
    }
    state.run.stop = true;
  }
  if (pid) process::kill_pid_tree(*pid);
  return true;
}

bool music_busy(MusicRunState& state) {
  {
    std::lock_guard hold(state.run.claim_mutex);
    if (state.run.claimed) return true;
  }
  // Taken after the claim lock is released, since nesting them this way round would reverse the
  // lock order.
  std::lock_guard hold(state.run.child_mutex);
  return state.run.child_running;
}

}  // namespace velto::media
