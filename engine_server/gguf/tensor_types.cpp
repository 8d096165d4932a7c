/*
 * Turns the raw type number of a tensor into its block layout and into a printable name. Both
 * functions switch over the same enumerators, so a new type needs a case in each. A number without
 * a case gets no layout, yet still gets a text that can go into a message.
 */
#include "gguf/tensor_types.h"

#include <string>

namespace velto::gguf {

// A tensor's data size follows from whole blocks: type 12 (Q4_K) packs 256 elements into 144
// bytes, which is 4.5 bits per element, while F32 is a block of one.
std::optional<BlockLayout> block_layout(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kF32: return BlockLayout{1, 4};
    case TensorType::kF16: return BlockLayout{1, 2};
    case TensorType::kBF16: return BlockLayout{1, 2};
    case TensorType::kQ4_0: return BlockLayout{32, 18};
    case TensorType::kQ4_1: return BlockLayout{32, 20};
    case TensorType::kQ5_0: return BlockLayout{32, 22};
    case TensorType::kQ5_1: return BlockLayout{32, 24};
    case TensorType::kQ8_0: return BlockLayout{32, 34};
    case TensorType::kQ8_1: return BlockLayout{32, 36};
    case TensorType::kQ2_K: return BlockLayout{256, 84};
    case TensorType::kQ3_K: return BlockLayout{256, 110};
    case TensorType::kQ4_K: return BlockLayout{256, 144};
    case TensorType::kQ5_K: return BlockLayout{256, 176};
    case TensorType::kQ6_K: return BlockLayout{256, 210};
    case TensorType::kQ8_K: return BlockLayout{256, 292};
  }
  // Numbers that have no case, such as 4, leave the switch and end here.
  return std::nullopt;
}

std::string tensor_type_name(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kF32: return "F32";
    case TensorType::kF16: return "F16";
    case TensorType::kBF16: return "BF16";
    case TensorType::kQ4_0: return "Q4_0";
    case TensorType::kQ4_1: return "Q4_1";
    case TensorType::kQ5_0: return "Q5_0";
    case TensorType::kQ5_1: return "Q5_1";
    case TensorType::kQ8_0: return "Q8_0";
    case TensorType::kQ8_1: return "Q8_1";
    case TensorType::kQ2_K: return "Q2_K";
    case TensorType::kQ3_K: return "Q3_K";
    case TensorType::kQ4_K: return "Q4_K";
    case TensorType::kQ5_K: return "Q5_K";
    case TensorType::kQ6_K: return "Q6_K";
    case TensorType::kQ8_K: return "Q8_K";
  }
  return "type " + std::to_string(type);
}

}  // namespace velto::gguf
