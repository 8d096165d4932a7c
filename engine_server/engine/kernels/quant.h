// Tensor block formats: conversion of every supported type to floats, the
// 8-bit activation blocks the quantised dot products work on, and the plain
// (scalar) dot products of each weight type against those blocks.
//
// Weight rows are always a whole number of blocks. Activations are quantised
// per 32 elements (Q8Block); rows of 256-element types use eight of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::engine_server {

// Half and bfloat16 conversions.
float half_to_float(uint16_t bits);
uint16_t float_to_half(float value);
inline float bf16_to_float(uint16_t bits) {
  uint32_t wide = static_cast<uint32_t>(bits) << 16;
  float out;
  __builtin_memcpy(&out, &wide, 4);
  return out;
}

// Activations quantised to 8 bits per 32-element block.
struct Q8Block {
  float d;             // scale
  int16_t half_sum[2];  // sums of q over elements 0..15 and 16..31
  int8_t q[32];
};

// Quantises n floats (n a multiple of 32) into n/32 blocks.
void quantize_q8(const float* x, Q8Block* out, int64_t n);

// Dequantises n elements (a whole number of blocks) of a row of `type`.
// Answers false for a type this program cannot compute with.
bool dequantize_row(uint32_t type, const void* row, float* out, int64_t n);

// True when the type's rows are multiplied via Q8Block activations (all
// block-quantised types); F32, F16 and BF16 rows use float activations.
bool uses_q8_activations(uint32_t type);
bool is_supported_weight_type(uint32_t type);

// Scalar dot products of one row (n elements) with quantised activations.
using QuantDot = float (*)(const void* row, const Q8Block* x, int64_t n);
using FloatDot = float (*)(const void* row, const float* x, int64_t n);

// A tile of products: `tokens` activation rows (token t at x + t * x_stride
// blocks) against `rows` consecutive weight rows (row r at w + r *
// row_bytes), written to out[t * out_stride + r]. A prompt's tokens share
// each unpacked weight block this way, and one token's blocks are prepared
// once for all the rows.
using QuantTileFn = void (*)(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride,
                             int64_t n, float* out, int64_t out_stride);
struct QuantTile {
  QuantTileFn fn = nullptr;  // nullptr: no tiled form for the type
  int tokens = 1;
};

QuantDot scalar_quant_dot(uint32_t type);
// out[i] += scale * row[i] for a row of n halves (attention's weighted sum of values).
using AddScaledHalves = void (*)(const void* row, float scale, float* out, int64_t n);
void scalar_add_scaled_f16(const void* row, float scale, float* out, int64_t n);
FloatDot scalar_float_dot(uint32_t type);

}  // namespace velto::engine_server

namespace velto::engine_server {
// Writes n floats (a multiple of 32) as Q8_0 blocks (the KV cache's 8-bit form).
void quantize_row_q8_0(const float* x, void* out, int64_t n);
}  // namespace velto::engine_server
