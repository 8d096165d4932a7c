// Small per-row operations of the forward passes: norms, activations and
// views of F32 vectors.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/model/model.h"

namespace velto::engine_server {

inline const float* vector_data(const Weight& w) { return reinterpret_cast<const float*>(w.data); }

inline void rms_norm(const float* x, const float* weight, float* out, int64_t n, float eps) {
  // Eight running sums in registers: one would be a chain of dependent
  // additions, and a token's norms run on the thread every other one waits for.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  auto square = [x](int64_t i) { return static_cast<double>(x[i]) * x[i]; };
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 += square(i);
    s1 += square(i + 1);
    s2 += square(i + 2);
    s3 += square(i + 3);
    s4 += square(i + 4);
    s5 += square(i + 5);
    s6 += square(i + 6);
    s7 += square(i + 7);
  }
  double sum = ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
  for (; i < n; ++i) sum += square(i);
  float scale = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(n) + eps));
  for (i = 0; i < n; ++i) out[i] = x[i] * scale * weight[i];
}

inline void layer_norm(const float* x, const float* weight, const float* bias, float* out, int64_t n, float eps) {
  double mean = 0, var = 0;
  for (int64_t i = 0; i < n; ++i) mean += x[i];
  mean /= static_cast<double>(n);
  for (int64_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  float scale = static_cast<float>(1.0 / std::sqrt(var / static_cast<double>(n) + eps));
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i] - mean) * scale * weight[i] + bias[i];
}

inline float activate(Activation kind, float x) {
  switch (kind) {
    case Activation::kSilu: return x / (1.0f + std::exp(-x));
    case Activation::kGeluTanh: return 0.5f * x * (1.0f + std::tanh(0.7978845608f * (x + 0.044715f * x * x * x)));
    case Activation::kGeluErf: return 0.5f * x * (1.0f + std::erf(x * 0.7071067812f));
  }
  return x;
}

inline void add_bias(float* x, const Weight& bias, int64_t n) {
  if (!bias.present()) return;
  const float* b = vector_data(bias);
  for (int64_t i = 0; i < n; ++i) x[i] += b[i];
}

}  // namespace velto::engine_server
