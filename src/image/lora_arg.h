// One LoRA a run applies (core/lora_arg.h, shared with the video runs) and
// the strength rule of the image engines.
#pragma once

#include <algorithm>
#include <cmath>

#include "core/lora_arg.h"

namespace velto::image {

using core::LoraArg;

// Finite strengths are held to −10 … 10 and rounded to two decimals; anything
// else is 1.
inline double clamp_lora_strength(double strength) {
  if (!std::isfinite(strength)) return 1.0;
  return std::round(std::clamp(strength, -10.0, 10.0) * 100) / 100;
}

}  // namespace velto::image
