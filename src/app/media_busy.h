// Busy checks of the media engines, read by the starts that must not run
// beside them.
//   image_engine_busy  an MLX image run is active or the MLX image server holds
//                      its child.
//   music_busy         the music run slot holds a child, else the music job's
//                      running flag.
// Each takes the engines' locks one after the other, never two at once.
#pragma once

#include "image/mlx_image_slots.h"
#include "media/music_slots.h"

namespace velto::app {

bool image_engine_busy(image::MlxImageSlots& slots);
bool music_busy(media::MusicRuns& music);

}  // namespace velto::app
