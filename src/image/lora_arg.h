// One LoRA a run applies: its name in the LoRA folder and its strength.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

namespace velto::image {

struct LoraArg {
  std::string name;
  double strength = 1.0;
};

// Finite strengths are held to −10 … 10 and rounded to two decimals; anything
// else is 1.
inline double clamp_lora_strength(double strength) {
  if (!std::isfinite(strength)) return 1.0;
  return std::round(std::clamp(strength, -10.0, 10.0) * 100) / 100;
}

}  // namespace velto::image
