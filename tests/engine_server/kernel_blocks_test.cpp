// Every kernel set against the plain (scalar) dot products on random blocks
// of every block type the engine computes with: random bytes with scales of
// a realistic size, rows starting at offsets that are and are not on an
// 8-byte boundary, and row lengths with whole groups of four blocks, an odd
// number of blocks and one to three blocks over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/kernels/quant.h"
#include "gguf/tensor_types.h"

namespace velto::engine_server {
namespace {

using gguf::TensorType;

// A block type and where its half-precision scales sit in a block: random
// bytes there would make scales of any size, infinities and NaNs.
struct KernelBlockType {
  TensorType type;
  std::vector<int> scale_offsets;
  float scale;  // scales are drawn between 0.5 and 1.5 times this
};

const KernelBlockType kKernelBlockTypes[] = {
    {TensorType::kQ4_0, {0}, 0.02f},     {TensorType::kQ4_1, {0, 2}, 0.02f}, {TensorType::kQ5_0, {0}, 0.01f},
    {TensorType::kQ5_1, {0, 2}, 0.01f}, {TensorType::kQ8_0, {0}, 0.002f},   {TensorType::kQ2_K, {80, 82}, 0.005f},
    {TensorType::kQ3_K, {108}, 0.001f}, {TensorType::kQ4_K, {0, 2}, 0.0005f}, {TensorType::kQ5_K, {0, 2}, 0.0003f},
    {TensorType::kQ6_K, {208}, 0.0001f},
};

struct KernelShape {
  int64_t cols, rows, offset;  // offset: bytes from a 64-byte boundary to the first row
};

// 256 and 512: one and two super-blocks; 288, 320, 352 and 416: a group of
// four blocks and 1, 2, 3 and 5 more (the 32-element types only); 2048: a
// model's row, whose activations outgrow every narrower shape's scratch.
const KernelShape kKernelShapes[] = {{256, 9, 0},  {512, 5, 8},   {288, 7, 2},  {320, 6, 40},
                                     {352, 5, 0}, {416, 11, 18}, {2048, 6, 4}};

struct KernelRows {
  std::vector<uint8_t> storage;
  const uint8_t* first = nullptr;
  size_t row_bytes = 0;
};

KernelRows random_kernel_rows(const KernelBlockType& block, const KernelShape& shape, std::mt19937& random) {
  auto layout = gguf::block_layout(static_cast<uint32_t>(block.type));
  KernelRows rows;
  int64_t blocks_per_row = shape.cols / layout->elements;
  rows.row_bytes = static_cast<size_t>(blocks_per_row) * layout->bytes;
  rows.storage.resize(shape.rows * rows.row_bytes + 128);
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(rows.storage.data()) + 63) & ~uintptr_t{63});
  auto* data = base + shape.offset;
  rows.first = data;
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<float> factor(0.5f, 1.5f);
  for (size_t i = 0; i < shape.rows * rows.row_bytes; ++i) data[i] = static_cast<uint8_t>(byte(random));
  for (int64_t b = 0; b < shape.rows * blocks_per_row; ++b) {
    for (int at : block.scale_offsets) {
      uint16_t half = float_to_half(block.scale * factor(random));
      std::memcpy(data + b * layout->bytes + at, &half, 2);
    }
  }
  return rows;
}

std::vector<Q8Block> random_kernel_tokens(int64_t tokens, int64_t cols, std::mt19937& random) {
  std::normal_distribution<float> normal(0, 1);
  std::vector<float> x(tokens * cols);
  for (float& v : x) v = normal(random);
  std::vector<Q8Block> q8(tokens * cols / 32);
  for (int64_t t = 0; t < tokens; ++t) quantize_q8(x.data() + t * cols, q8.data() + t * (cols / 32), cols);
  return q8;
}

float plain_kernel_dot(const KernelBlockType& block, const KernelRows& rows, int64_t r, const Q8Block* x, int64_t cols) {
  return scalar_quant_dot(static_cast<uint32_t>(block.type))(rows.first + r * rows.row_bytes, x, cols);
}

float kernel_tolerance(float plain) { return 1e-4f * (1 + std::fabs(plain)); }

// Calls check(block, shape, rows, tokens) for every type and shape it fits.
template <class Check>
void for_every_kernel_block(int64_t tokens, Check check) {
  std::mt19937 random(17);
  for (const KernelBlockType& block : kKernelBlockTypes) {
    auto layout = gguf::block_layout(static_cast<uint32_t>(block.type));
    for (const KernelShape& shape : kKernelShapes) {
      if (shape.cols % layout->elements != 0) continue;
      SCOPED_TRACE(gguf::tensor_type_name(static_cast<uint32_t>(block.type)) + ", " + std::to_string(shape.cols) +
                   " columns, rows from byte " + std::to_string(shape.offset));
      KernelRows rows = random_kernel_rows(block, shape, random);
      std::vector<Q8Block> x = random_kernel_tokens(tokens, shape.cols, random);
      check(block, shape, rows, x);
    }
  }
}

TEST(KernelBlocks, DotProductsMatchThePlainOnes) {
  for_every_kernel_block(1, [](const KernelBlockType& block, const KernelShape& shape, const KernelRows& rows,
                                       const std::vector<Q8Block>& x) {
    for (const Kernels* set : supported_kernel_sets()) {
      QuantDot dot = set->quant_dot(static_cast<uint32_t>(block.type));
      for (int64_t r = 0; r < shape.rows; ++r) {
        float plain = plain_kernel_dot(block, rows, r, x.data(), shape.cols);
        EXPECT_NEAR(plain, dot(rows.first + r * rows.row_bytes, x.data(), shape.cols), kernel_tolerance(plain))
            << set->name << ", row " << r;
      }
    }
  });
}

// The tile a set picks for `tokens` tokens (one: generation; eight: a
// prompt's, in as many tiles as fit), over every row, writing nothing past them.
void check_kernel_tiles(int64_t tokens) {
  for_every_kernel_block(tokens, [&](const KernelBlockType& block, const KernelShape& shape, const KernelRows& rows,
                                             const std::vector<Q8Block>& x) {
    int64_t blocks = shape.cols / 32, stride = shape.rows + 1;
    for (const Kernels* set : supported_kernel_sets()) {
      QuantTile tile = set->quant_tile(static_cast<uint32_t>(block.type), tokens);
      if (tile.fn == nullptr) continue;
      std::vector<float> out(tokens * stride, NAN);
      for (int64_t t = 0; t + tile.tokens <= tokens; t += tile.tokens) {
        tile.fn(rows.first, rows.row_bytes, shape.rows, x.data() + t * blocks, blocks, shape.cols,
                out.data() + t * stride, stride);
      }
      for (int64_t t = 0; t < tokens / tile.tokens * tile.tokens; ++t) {
        for (int64_t r = 0; r < shape.rows; ++r) {
          float plain = plain_kernel_dot(block, rows, r, x.data() + t * blocks, shape.cols);
          EXPECT_NEAR(plain, out[t * stride + r], kernel_tolerance(plain)) << set->name << ", row " << r << " token " << t;
        }
        EXPECT_TRUE(std::isnan(out[t * stride + shape.rows])) << set->name << ": a row past the tile was written";
      }
    }
  });
}

TEST(KernelBlocks, OneTokenTilesMatchThePlainDotProducts) { check_kernel_tiles(1); }

TEST(KernelBlocks, PromptTilesMatchThePlainDotProducts) { check_kernel_tiles(8); }

}  // namespace
}  // namespace velto::engine_server
