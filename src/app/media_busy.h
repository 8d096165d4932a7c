// Busy checks of the media engines, read by the starts that must not run
// beside them.
//   image_engine_busy  an image job is claimed or its child busy, or a picture
//                      of the MLX image server is under way. A server that
//                      merely runs is not busy: the music and training starts
//                      ask it to unload its model themselves.
//   music_busy         lives with the music run (media/music_slots.h).
// Each takes the engines' locks one after the other, never two at once.
#pragma once

#include "image/mlx_image_slots.h"
#include "media/music_slots.h"

namespace velto::app {

bool image_engine_busy(image::MlxImageSlots& slots);

}  // namespace velto::app
