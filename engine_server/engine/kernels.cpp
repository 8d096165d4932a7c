/*
 * Picks one table of kernel functions by CPU on first use and hands out that shared table to
 * callers.
 */
#include "engine/kernels.h"

namespace velto::engine_server {
namespace {

QuantDot best_quant_dot(uint32_t type) {
  QuantDot fast = avx2_quant_dot(type);
  // A null from the AVX2 lookup means no fast version for this type, so the choice falls back per
  // type.
  return fast != nullptr ? fast : scalar_quant_dot(type);
}

FloatDot best_float_dot(uint32_t type) {
  FloatDot fast = avx2_float_dot(type);
  return fast != nullptr ? fast : scalar_float_dot(type);
}

bool has_avx2_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // F16C is required too, despite the function's name.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("f16c");
#else
  return false;
#endif
}

QuantDotTile no_tile(uint32_t) { return nullptr; }

Kernels scalar_kernels() { return Kernels{scalar_quant_dot, no_tile, scalar_float_dot, quantize_q8, "scalar"}; }

Kernels& current() {
  static Kernels chosen = has_avx2_fma() ? Kernels{best_quant_dot, avx2_quant_dot_tile, best_float_dot, avx2_quantize_q8, "avx2"}
                                         : scalar_kernels();
  return chosen;
}

}  // namespace

const Kernels& kernels() { return current(); }

// Overwrites the shared table in place, so references already returned by kernels() see the scalar
// entries too.
void use_scalar_kernels() { current() = scalar_kernels(); }

}  // namespace velto::engine_server
