/*
 * Builds one table of function pointers per instruction set and keeps a pointer to the one in use.
 * The first call to current() picks the last entry of supported_kernel_sets(), which lists sets
 * from slowest to fastest. kernels() reads that pointer, while use_kernels() and
 * use_scalar_kernels() replace it, so a reference taken earlier still names the old set.
 */
#include "engine/kernels/kernels.h"

namespace velto::engine_server {
namespace {

QuantDot avx2_or_scalar_quant_dot(uint32_t type) {
  QuantDot fast = avx2_quant_dot(type);
  return fast != nullptr ? fast : scalar_quant_dot(type);
}

QuantDot avx512_or_slower_quant_dot(uint32_t type) {
  QuantDot fast = avx512_quant_dot(type);
  return fast != nullptr ? fast : avx2_or_scalar_quant_dot(type);
}

// The result can still have a null fn: for Q6_K with 8 tokens the AVX2 side returns an empty tile,
// and the caller must then use quant_dot.
QuantTile avx512_or_avx2_tile(uint32_t type, int64_t tokens) {
  QuantTile fast = avx512_quant_tile(type, tokens);
  return fast.fn != nullptr ? fast : avx2_quant_tile(type, tokens);
}

FloatDot avx2_or_scalar_float_dot(uint32_t type) {
  FloatDot fast = avx2_float_dot(type);
  return fast != nullptr ? fast : scalar_float_dot(type);
}

QuantTile no_tile(uint32_t, int64_t) { return {}; }
const BatchKernel* no_batch_kernel(uint32_t) { return nullptr; }

bool has_avx2_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // All three are required because the AVX2 file is compiled with all three flags.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
#else
  return false;
#endif
}

// The library's check also asks the system whether it saves the 512-bit registers.
bool has_avx512_vnni() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The AVX2 check comes first because kAvx512 borrows AVX2 functions, such as avx2_quantize_q8.
  return has_avx2_fma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("gfni");
#else
  return false;
#endif
}

// Entries are positional and must follow the field order of Kernels.
const Kernels kScalar{scalar_quant_dot,      no_tile, scalar_float_dot, quantize_q8, scalar_add_scaled_f16,
                      no_batch_kernel, nullptr,               nullptr,
                      "scalar"};
const Kernels kAvx2{avx2_or_scalar_quant_dot, avx2_quant_tile,     avx2_or_scalar_float_dot,
                    avx2_quantize_q8,          avx2_add_scaled_f16, no_batch_kernel,
                    nullptr,                   nullptr,             "avx2"};
const Kernels kAvx512{avx512_or_slower_quant_dot, avx512_or_avx2_tile, avx2_or_scalar_float_dot,
                      avx2_quantize_q8,            avx2_add_scaled_f16, avx512_batch_kernel,
                      avx512_block_attention,      avx512_silu_mul,     "avx512"};

const Kernels*& current() {
  // back() is valid because the scalar set is always listed.
  static const Kernels* chosen = supported_kernel_sets().back();
  return chosen;
}

}  // namespace

std::vector<const Kernels*> supported_kernel_sets() {
  // Keep the fastest set last, since current() takes the last one.
  std::vector<const Kernels*> sets = {&kScalar};
  if (has_avx2_fma()) sets.push_back(&kAvx2);
  if (has_avx512_vnni()) sets.push_back(&kAvx512);
  return sets;
}

const Kernels& kernels() { return *current(); }

// An unknown or unsupported name leaves the current choice unchanged.
bool use_kernels(const std::string& name) {
  for (const Kernels* set : supported_kernel_sets()) {
    if (set->name == name) {
      current() = set;
      return true;
    }
  }
  return false;
}

void use_scalar_kernels() { current() = &kScalar; }

}  // namespace velto::engine_server
