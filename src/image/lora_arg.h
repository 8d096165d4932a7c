// The strength rule of the LoRAs a run applies (LoraArg is the run's own
// argument record).
#pragma once

#include <algorithm>
#include <cmath>

#include "image/mlx_generate_args.h"

namespace velto::image {

// Finite strengths are held to −10 … 10 and rounded to two decimals; anything
// else is 1.
inline double clamp_lora_strength(double strength) {
  if (!std::isfinite(strength)) return 1.0;
  return std::round(std::clamp(strength, -10.0, 10.0) * 100) / 100;
}

}  // namespace velto::image
