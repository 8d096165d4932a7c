#include "app/media_busy.h"

#include "image/mlx_image_slots.h"
#include "media/music_slots.h"

namespace velto::app {
using namespace velto::core;

bool image_engine_busy() {
  if (image::image_run_in_progress()) return true;
  auto& server = image::mlx_image_server_slot();
  std::lock_guard hold(server.mutex);
  return server.child.has_value() && server.child->has_child();
}

bool music_busy() {
  {
    auto& run = media::music_run_slot();
    std::lock_guard hold(run.mutex);
    if (run.child && run.child->has_child()) return true;
  }
  auto& job = media::music_job();
  std::lock_guard hold(job.mutex);
  return job.running;
}

}  // namespace velto::app
