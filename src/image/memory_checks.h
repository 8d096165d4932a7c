// The memory checks that refuse a Mac image run, an edit or an enlargement
// that would not fit into the machine's memory. Memory is given in bytes; 0
// means unknown, and every check passes then.
//
//   model_memory_check    have = round(bytes / 2^30) against the model's minimum.
//   edit_memory_check     need(n) = n × 2.23 × (side / 1024)² + max(size − 10.6, 0)
//                         + 8.25 GB against 60% of memory; from 2 pictures on.
//   upscale_memory_check  need = w × h / 10^6 × 0.854 + 7.75 GB against 70%.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::image {

std::optional<std::string> model_memory_check(std::string_view name, uint32_t min_ram_gb, uint64_t memory_bytes);
std::optional<std::string> edit_memory_check(uint32_t pictures, uint32_t side_px, double model_size_gb,
                                             uint64_t memory_bytes);
std::optional<std::string> upscale_memory_check(uint32_t width, uint32_t height, uint32_t scale,
                                                uint64_t memory_bytes);

// The machine's total memory, read once per process (0 when unknown).
uint64_t machine_memory_bytes();

}  // namespace velto::image
