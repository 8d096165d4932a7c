// The tensor element types a GGUF file can name, with their block layout
// (elements per block and bytes per block) for the types this program knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::gguf {

enum class TensorType : uint32_t {
  kF32 = 0,
  kF16 = 1,
  kQ4_0 = 2,
  kQ4_1 = 3,
  kQ5_0 = 6,
  kQ5_1 = 7,
  kQ8_0 = 8,
  kQ8_1 = 9,
  kQ2_K = 10,
  kQ3_K = 11,
  kQ4_K = 12,
  kQ5_K = 13,
  kQ6_K = 14,
  kQ8_K = 15,
  kBF16 = 30,
};

struct BlockLayout {
  uint32_t elements;  // elements per block
  uint32_t bytes;     // bytes per block
};

// The layout of a known type; nothing for a type number this program does not know.
std::optional<BlockLayout> block_layout(uint32_t type);

// "Q4_K", "F16", … or "type 42" for an unknown number.
std::string tensor_type_name(uint32_t type);

}  // namespace velto::gguf
