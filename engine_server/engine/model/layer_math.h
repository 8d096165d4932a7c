// Small per-row operations of the forward passes: norms, activations and
// views of F32 vectors.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/model/model.h"

namespace velto::engine_server {

inline const float* vector_data(const Weight& w) { return reinterpret_cast<const float*>(w.data); }

inline void rms_norm(const float* x, const float* weight, float* out, int64_t n, float eps) {
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  float scale = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(n) + eps));
  for (int64_t i = 0; i < n; ++i) out[i] = x[i] * scale * weight[i];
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
