// The dot-product kernels in use, chosen once at start-up: AVX-512/VNNI
// versions where the processor has them, AVX2/FMA versions where it has
// those, the plain versions otherwise. Each fast set falls back to the next
// slower one for the types it has no kernel of its own for.
#pragma once

#include <string>
#include <vector>

#include "engine/kernels/quant.h"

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

// Attention of a block of a prompt's queries over one key/value head of a
// half-precision cache: softmax(scale * q . k) weighted sum of the values,
// for `tokens` tokens at consecutive positions from first_pos and `heads`
// query heads that share the key/value head.
struct AttentionBlock {
  const float* q = nullptr;  // token t, head h at q + t * q_stride + h * head_dim
  int64_t q_stride = 0;
  int64_t tokens = 0, heads = 0, head_dim = 0;
  int64_t first_pos = 0;
  const uint16_t* k = nullptr;  // position s at k + s * kv_stride (halves)
  const uint16_t* v = nullptr;
  int64_t kv_stride = 0;
  float scale = 1.0f;
  int64_t window = 0;         // > 0: keys further back than this are not seen
  int64_t last_visible = -1;  // >= 0: every query sees up to here (an encoder); else up to its own position
  float* out = nullptr;       // like q, with out_stride
  int64_t out_stride = 0;
};
using BlockAttention = void (*)(const AttentionBlock& block);

struct Kernels {
  QuantDot (*quant_dot)(uint32_t type);
  // The best tile for a batch of `tokens` tokens (fn nullptr: use quant_dot).
  QuantTile (*quant_tile)(uint32_t type, int64_t tokens);
  FloatDot (*float_dot)(uint32_t type);
  void (*quantize_q8)(const float* x, Q8Block* out, int64_t n);
  AddScaledHalves add_scaled_f16;
  // The batch kernel for a weight type, nullptr when the set has none for it.
  const BatchKernel* (*batch_kernel)(uint32_t type);
  // Prompt attention by blocks of queries (nullptr: token by token); head
  // sizes a multiple of 16 up to kMaxBlockHeadDim.
  BlockAttention block_attention;
  // gate[i] = silu(gate[i]) * up[i] (nullptr: element by element with the library's exp).
  void (*silu_mul)(float* gate, const float* up, int64_t n);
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
void avx512_block_attention(const AttentionBlock& block);
void avx512_silu_mul(float* gate, const float* up, int64_t n);
constexpr int64_t kMaxBlockHeadDim = 256;

}  // namespace velto::engine_server
