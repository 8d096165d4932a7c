// The image engine commands' view of the application: the platform facts, the
// Hugging Face token, the MLX server slot and the two image install slots.
#pragma once

#include "image/image_members.h"

namespace velto::app {

class AppState;

image::ImageMembers image_members(AppState& state);

}  // namespace velto::app
