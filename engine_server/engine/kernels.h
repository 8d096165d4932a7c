// The dot-product kernels in use, chosen once at start-up: AVX-512/VNNI
// versions where the processor has them, AVX2/FMA versions where it has
// those, the plain versions otherwise. Each fast set falls back to the next
// slower one for the types it has no kernel of its own for.
#pragma once

#include <string>
#include <vector>

#include "engine/quant.h"

namespace velto::engine_server {

// Products over a whole batch of tokens (a prompt). Each chunk of weight
// rows is repacked once into the kernel's own layout and then multiplied
// against every token of the batch, whose activations were laid out the
// same way once per matrix input. A repacked row and a prepared token both
// take packed_bytes(cols) bytes (a multiple of 64; buffers start 64-aligned).
struct BatchKernel {
  int rows = 1;    // rows per tile: a repacked chunk holds a multiple of this many rows
  int tokens = 1;  // tokens per tile: a prepared batch holds a multiple of this many tokens
  size_t (*packed_bytes)(int64_t cols) = nullptr;
  // Rows [0, rows) of a matrix of `type` (row r at w + r * row_bytes); the
  // rows from there up to the next multiple of the tile's rows are zeros.
  void (*repack)(uint32_t type, const uint8_t* w, size_t row_bytes, int64_t rows, int64_t cols,
                 uint8_t* out) = nullptr;
  // One token's activation blocks; x nullptr gives a padding token of zeros.
  void (*prepare)(const Q8Block* x, int64_t cols, uint8_t* out) = nullptr;
  // out[t * out_stride + r] for r < rows and t < tokens, from a repacked
  // chunk and prepared tokens padded as above.
  void (*multiply)(const uint8_t* w, int64_t rows, const uint8_t* x, int64_t tokens, int64_t cols, float* out,
                   int64_t out_stride) = nullptr;
};

struct Kernels {
  QuantDot (*quant_dot)(uint32_t type);
  // The best tile for a batch of `tokens` tokens (fn nullptr: use quant_dot).
  QuantTile (*quant_tile)(uint32_t type, int64_t tokens);
  FloatDot (*float_dot)(uint32_t type);
  void (*quantize_q8)(const float* x, Q8Block* out, int64_t n);
  AddScaledHalves add_scaled_f16;
  // The batch kernel for a weight type, nullptr when the set has none for it.
  const BatchKernel* (*batch_kernel)(uint32_t type);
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
// Provided by batch_kernels_avx512.cpp (compiled with the same flags).
const BatchKernel* avx512_batch_kernel(uint32_t type);

}  // namespace velto::engine_server
