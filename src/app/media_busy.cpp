#include "app/media_busy.h"

namespace velto::app {
using namespace velto::core;

bool image_engine_busy(image::MlxImageSlots& slots) {
  return image::image_run_in_progress(slots.run) || image::server_run_pending(slots.server_runs);
}

bool music_busy(media::MusicRuns& music) {
  {
    auto& run = music.run;
    std::lock_guard hold(run.mutex);
    if (run.child && run.child->has_child()) return true;
  }
  return process::lock_job_state(music)->running;
}

}  // namespace velto::app
