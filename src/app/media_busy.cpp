/*
 * Joins the two image checks; the second is asked only when the first says no.
 */
#include "app/media_busy.h"

namespace velto::app {
using namespace velto::core;

bool image_engine_busy(image::MlxImageSlots& slots) {
  return image::image_run_in_progress(slots.run) || image::server_run_pending(slots.server_runs);
}

}  // namespace velto::app
