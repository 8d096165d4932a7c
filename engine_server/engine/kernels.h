// The dot-product kernels in use, chosen once at start-up: AVX-512/VNNI
// versions where the processor has them, AVX2/FMA versions where it has
// those, the plain versions otherwise. Each fast set falls back to the next
// slower one for the types it has no kernel of its own for.
#pragma once

#include <string>
#include <vector>

#include "engine/quant.h"

namespace velto::engine_server {

struct Kernels {
  QuantDot (*quant_dot)(uint32_t type);
  // The best tile for a batch of `tokens` tokens (fn nullptr: use quant_dot).
  QuantTile (*quant_tile)(uint32_t type, int64_t tokens);
  FloatDot (*float_dot)(uint32_t type);
  void (*quantize_q8)(const float* x, Q8Block* out, int64_t n);
  AddScaledHalves add_scaled_f16;
  std::string name;  // "avx512", "avx2" or "scalar", for the start-up log
};

// The kernels for this processor.
const Kernels& kernels();
// Every kernel set this processor can run, the plain one first (the tests
// hold each against the plain one).
std::vector<const Kernels*> supported_kernel_sets();
// Switches to the supported set of that name; false when there is none.
bool use_kernels(const std::string& name);
void use_scalar_kernels();

// Provided by kernels_avx2.cpp (compiled for AVX2/FMA); nullptr entries fall back.
QuantDot avx2_quant_dot(uint32_t type);
QuantTile avx2_quant_tile(uint32_t type, int64_t tokens);
FloatDot avx2_float_dot(uint32_t type);
void avx2_quantize_q8(const float* x, Q8Block* out, int64_t n);
void avx2_add_scaled_f16(const void* row, float scale, float* out, int64_t n);

// Provided by kernels_avx512.cpp (compiled for AVX-512 F/BW/VL/DQ, VNNI and VBMI).
QuantDot avx512_quant_dot(uint32_t type);
QuantTile avx512_quant_tile(uint32_t type, int64_t tokens);

}  // namespace velto::engine_server
