// The indices a CUDA_VISIBLE_DEVICES text names: entries split at ",",
// trimmed; a known card's uuid gives its index, a decimal number (optional
// "+") itself; anything else is skipped. Pure, so the fuzz harness can
// build it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/gpu_detect.h"

namespace velto::training {

std::vector<uint32_t> parse_visible_devices(std::string_view text, const std::vector<engine::GpuInfo>& nvidia_cards);

}  // namespace velto::training
