#include "app/media_busy.h"

namespace velto::app {
using namespace velto::core;

bool image_engine_busy(image::MlxImageSlots& slots) {
  if (image::image_run_in_progress(slots.run)) return true;
  auto& server = slots.server;
  std::lock_guard hold(server.mutex);
  return server.child.has_value() && server.child->has_child();
}

bool music_busy(media::MusicRuns& music) {
  {
    auto& run = music.run;
    std::lock_guard hold(run.mutex);
    if (run.child && run.child->has_child()) return true;
  }
  auto& job = music.job;
  std::lock_guard hold(job.mutex);
  return job.running;
}

}  // namespace velto::app
