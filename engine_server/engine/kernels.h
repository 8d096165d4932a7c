// The dot-product kernels in use, chosen once at start-up: AVX2/FMA versions
// where the processor has them, the plain versions otherwise.
#pragma once

#include <string>

#include "engine/quant.h"

namespace velto::engine_server {

struct Kernels {
  QuantDot (*quant_dot)(uint32_t type);
  QuantDotTile (*quant_dot_tile)(uint32_t type);  // nullptr: no tiled form for the type
  FloatDot (*float_dot)(uint32_t type);
  void (*quantize_q8)(const float* x, Q8Block* out, int64_t n);
  std::string name;  // "avx2" or "scalar", for the start-up log
};

// The kernels for this processor; `force_scalar` picks the plain ones.
const Kernels& kernels();
void use_scalar_kernels();

// Provided by kernels_avx2.cpp (compiled for AVX2/FMA); nullptr entries fall back.
QuantDot avx2_quant_dot(uint32_t type);
QuantDotTile avx2_quant_dot_tile(uint32_t type);
FloatDot avx2_float_dot(uint32_t type);
void avx2_quantize_q8(const float* x, Q8Block* out, int64_t n);

}  // namespace velto::engine_server
