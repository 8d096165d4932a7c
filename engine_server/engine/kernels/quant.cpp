/*
 * Decodes block-quantised and half-precision tensor rows to float, and computes scalar dot
 * products of such rows with a vector. Rows are read as raw bytes, in fixed-size blocks at
 * hard-coded offsets, and the caller picks a kernel by numeric tensor type. For quantised weights
 * the vector must first go through quantize_q8, because those kernels take Q8Block activations;
 * the F32, F16 and BF16 kernels take plain floats. Half-precision reads share one lookup table
 * built on first use. Block loops cover whole blocks only, so elements beyond the last full block
 * are ignored.
 */
#include "engine/kernels/quant.h"

#include <array>
#include <cmath>
#include <cstring>

#include "gguf/tensor_types.h"

namespace velto::engine_server {
namespace {

using gguf::TensorType;

// Expands all 65536 half bit patterns to floats up front, so a later conversion is a single array
// read.
std::array<float, 65536> make_half_table() {
  std::array<float, 65536> table{};
  for (uint32_t h = 0; h < 65536; ++h) {
    uint32_t sign = (h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
      if (mantissa == 0) {
        bits = sign;
      } else {  // subnormal: normalise
        // A subnormal half has no implicit leading one, so the mantissa is shifted until bit 10 is
        // set and the exponent drops to match. For h = 1 that takes ten shifts, e ends at 9, and
        // the exponent field is 103, which is 2^-24.
        int e = -1;
        do {
          ++e;
          mantissa <<= 1;
        } while ((mantissa & 0x400) == 0);
        bits = sign | ((127 - 15 - e) << 23) | ((mantissa & 0x3FF) << 13);
      }
    } else if (exponent == 31) {
      // Infinity and NaN keep an all-ones exponent; the mantissa is carried over so a NaN stays a
      // NaN.
      bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
      // Moves the exponent from bias 15 to bias 127. For 0x3C00 the exponent 15 becomes 127,
      // giving 1.0.
      bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    std::memcpy(&table[h], &bits, 4);
  }
  return table;
}

// The function-local static is built once, on the first call, and C++ makes that initialisation
// thread-safe.
const std::array<float, 65536>& half_table() {
  static const std::array<float, 65536> table = make_half_table();
  return table;
}

inline float f16(const uint8_t* p) {
  uint16_t bits;
  // Copying the bytes avoids an alignment or aliasing assumption about a pointer into the middle
  // of a block.
  std::memcpy(&bits, p, 2);
  return half_to_float(bits);
}

// Q4_K and Q5_K pack eight 6-bit scales and mins into 12 bytes.
inline void scale_min_k4(int j, const uint8_t* q, uint8_t& scale, uint8_t& min) {
  if (j < 4) {
    scale = q[j] & 63;
    min = q[j + 4] & 63;
  } else {
    // Entries 4 to 7 are split: the low four bits sit in bytes 8 to 11, and the high two in the
    // spare top bits of bytes 0 to 7. For j = 5, byte 9 holds both low nibbles, byte 1 the top of
    // the scale and byte 5 the top of the min.
    scale = (q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4);
    min = (q[j + 4] >> 4) | ((q[j] >> 6) << 4);
  }
}

// Q3_K packs sixteen 6-bit scales into 12 bytes.
inline void unpack_q3k_scales(const uint8_t* packed, int8_t* scales) {
  uint32_t aux[4];
  std::memcpy(aux, packed, 12);
  constexpr uint32_t kmask1 = 0x03030303, kmask2 = 0x0f0f0f0f;
  // The last four packed bytes hold the top two bits of all sixteen scales, so they are saved
  // before aux[2] is overwritten. Each step works on four byte lanes at once, and the masks drop
  // bits shifted in from a neighbouring byte.
  uint32_t tmp = aux[2];
  aux[2] = ((aux[0] >> 4) & kmask2) | (((tmp >> 4) & kmask1) << 4);
  aux[3] = ((aux[1] >> 4) & kmask2) | (((tmp >> 6) & kmask1) << 4);
  // Must come after aux[2] and aux[3] are filled, since those need the high nibbles that this
  // masking discards.
  aux[0] = (aux[0] & kmask2) | (((tmp >> 0) & kmask1) << 4);
  aux[1] = (aux[1] & kmask2) | (((tmp >> 2) & kmask1) << 4);
  std::memcpy(scales, aux, 16);
  // Stored scales are 0 to 63 with an offset of 32, so the result runs from -32 to 31.
  for (int i = 0; i < 16; ++i) scales[i] = static_cast<int8_t>(scales[i] - 32);
}

// ---- dequantisation per block -------------------------------------------------

void dequant_q4_0(const uint8_t* b, float* y) {
  float d = f16(b);
  const uint8_t* qs = b + 2;
  for (int j = 0; j < 16; ++j) {
    // Low nibbles fill the first half of the block and high nibbles the second. Subtracting 8 maps
    // 0..15 to -8..7.
    y[j] = ((qs[j] & 0xF) - 8) * d;
    y[j + 16] = ((qs[j] >> 4) - 8) * d;
  }
}

void dequant_q4_1(const uint8_t* b, float* y) {
  float d = f16(b), m = f16(b + 2);
  const uint8_t* qs = b + 4;
  for (int j = 0; j < 16; ++j) {
    y[j] = (qs[j] & 0xF) * d + m;
    y[j + 16] = (qs[j] >> 4) * d + m;
  }
}

void dequant_q5_0(const uint8_t* b, float* y) {
  float d = f16(b);
  uint32_t qh;
  std::memcpy(&qh, b + 2, 4);
  const uint8_t* qs = b + 6;
  for (int j = 0; j < 16; ++j) {
    // Bit j of qh is the fifth bit of value j, and bit j + 16 that of value j + 16. Both are moved
    // to bit 4; shifting by j + 12 does it in one step for the upper half.
    int high0 = ((qh >> j) << 4) & 0x10;
    int high1 = (qh >> (j + 12)) & 0x10;
    y[j] = (((qs[j] & 0xF) | high0) - 16) * d;
    y[j + 16] = (((qs[j] >> 4) | high1) - 16) * d;
  }
}

void dequant_q5_1(const uint8_t* b, float* y) {
  float d = f16(b), m = f16(b + 2);
  uint32_t qh;
  std::memcpy(&qh, b + 4, 4);
  const uint8_t* qs = b + 8;
  for (int j = 0; j < 16; ++j) {
    int high0 = ((qh >> j) << 4) & 0x10;
    int high1 = (qh >> (j + 12)) & 0x10;
    y[j] = ((qs[j] & 0xF) | high0) * d + m;
    y[j + 16] = ((qs[j] >> 4) | high1) * d + m;
  }
}

void dequant_q8_0(const uint8_t* b, float* y) {
  float d = f16(b);
  const auto* qs = reinterpret_cast<const int8_t*>(b + 2);
  for (int j = 0; j < 32; ++j) y[j] = qs[j] * d;
}

// Each 84-byte block holds 16 scale bytes, 64 bytes of 2-bit values, then d and dmin. Every scale
// byte serves 16 values, with the scale in its low nibble and the min in its high nibble.
void dequant_q2_k(const uint8_t* b, float* y) {
  const uint8_t* scales = b;
  const uint8_t* q = b + 16;
  float d = f16(b + 80), dmin = f16(b + 82);
  int is = 0;
  for (int n = 0; n < 256; n += 128) {
    int shift = 0;
    for (int j = 0; j < 4; ++j) {
      for (int half = 0; half < 2; ++half) {
        uint8_t sc = scales[is++];
        float dl = d * (sc & 0xF), ml = dmin * (sc >> 4);
        // One byte carries values that lie 32 apart, not four neighbours. Value 40, for example,
        // is in bits 2 and 3 of q[8], with j = 1 and half = 0. The min is subtracted, unlike the m
        // added in Q4_1.
        for (int l = 0; l < 16; ++l) *y++ = dl * ((q[l + 16 * half] >> shift) & 3) - ml;
      }
      shift += 2;
    }
    q += 32;
  }
}

void dequant_q3_k(const uint8_t* b, float* y) {
  const uint8_t* hmask = b;
  const uint8_t* q = b + 32;
  int8_t scales[16];
  unpack_q3k_scales(b + 96, scales);
  float d = f16(b + 108);
  int is = 0;
  // Selects the current bit plane of hmask. It moves on every 32 values and is not reset between
  // the two 128-value halves, so the same 32 mask bytes supply all 256 high bits.
  uint8_t m = 1;
  for (int n = 0; n < 256; n += 128) {
    int shift = 0;
    for (int j = 0; j < 4; ++j) {
      for (int half = 0; half < 2; ++half) {
        float dl = d * scales[is++];
        for (int l = 0; l < 16; ++l) {
          // A set mask bit leaves the low two bits at 0..3, and a clear one subtracts 4, so the
          // weight runs from -4 to 3.
          int k = l + 16 * half;
          *y++ = dl * (((q[k] >> shift) & 3) - ((hmask[k] & m) ? 0 : 4));
        }
      }
      shift += 2;
      m <<= 1;
    }
    q += 32;
  }
}

void dequant_q4_k(const uint8_t* b, float* y) {
  float d = f16(b), dmin = f16(b + 2);
  const uint8_t* scales = b + 4;
  const uint8_t* q = b + 16;
  for (int j = 0, is = 0; j < 256; j += 64, is += 2) {
    uint8_t sc, mn;
    // Every 64 values use two scale and min pairs: the first for the low nibbles of 32 bytes, the
    // second for the high nibbles of the same bytes.
    scale_min_k4(is, scales, sc, mn);
    float d1 = d * sc, m1 = dmin * mn;
    scale_min_k4(is + 1, scales, sc, mn);
    float d2 = d * sc, m2 = dmin * mn;
    for (int l = 0; l < 32; ++l) *y++ = d1 * (q[l] & 0xF) - m1;
    for (int l = 0; l < 32; ++l) *y++ = d2 * (q[l] >> 4) - m2;
    q += 32;
  }
}

void dequant_q5_k(const uint8_t* b, float* y) {
  float d = f16(b), dmin = f16(b + 2);
  const uint8_t* scales = b + 4;
  const uint8_t* qh = b + 16;
  const uint8_t* ql = b + 48;
  // Masks for the fifth bits of the low-nibble and high-nibble values. Both move two places per 64
  // values, so qh stays put while ql advances by 32.
  uint8_t u1 = 1, u2 = 2;
  for (int j = 0, is = 0; j < 256; j += 64, is += 2) {
    uint8_t sc, mn;
    scale_min_k4(is, scales, sc, mn);
    float d1 = d * sc, m1 = dmin * mn;
    scale_min_k4(is + 1, scales, sc, mn);
    float d2 = d * sc, m2 = dmin * mn;
    for (int l = 0; l < 32; ++l) *y++ = d1 * ((ql[l] & 0xF) + ((qh[l] & u1) ? 16 : 0)) - m1;
    for (int l = 0; l < 32; ++l) *y++ = d2 * ((ql[l] >> 4) + ((qh[l] & u2) ? 16 : 0)) - m2;
    ql += 32;
    u1 <<= 2;
    u2 <<= 2;
  }
}

void dequant_q6_k(const uint8_t* b, float* y) {
  const uint8_t* ql = b;
  const uint8_t* qh = b + 128;
  const auto* sc = reinterpret_cast<const int8_t*>(b + 192);
  float d = f16(b + 208);
  for (int n = 0; n < 256; n += 128) {
    for (int l = 0; l < 32; ++l) {
      int is = l / 16;
      // Each qh byte gives the top two bits to four values placed 32 apart, and the low nibbles
      // come from two ql bytes. Subtracting 32 centres the 6-bit result on -32..31.
      int q1 = static_cast<int>((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32;
      int q2 = static_cast<int>((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32;
      int q3 = static_cast<int>((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
      int q4 = static_cast<int>((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
      // The signed scales cover 16 values each, so is picks one of two within every run of 32.
      y[l] = d * sc[is] * q1;
      y[l + 32] = d * sc[is + 2] * q2;
      y[l + 64] = d * sc[is + 4] * q3;
      y[l + 96] = d * sc[is + 6] * q4;
    }
    y += 128;
    ql += 64;
    qh += 32;
    sc += 8;
  }
}

using BlockDequant = void (*)(const uint8_t*, float*);

// Null means the type has no block decoder. uses_q8_activations relies on that, so a type added
// here must also get a kernel in scalar_quant_dot.
BlockDequant block_dequant(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0: return dequant_q4_0;
    case TensorType::kQ4_1: return dequant_q4_1;
    case TensorType::kQ5_0: return dequant_q5_0;
    case TensorType::kQ5_1: return dequant_q5_1;
    case TensorType::kQ8_0: return dequant_q8_0;
    case TensorType::kQ2_K: return dequant_q2_k;
    case TensorType::kQ3_K: return dequant_q3_k;
    case TensorType::kQ4_K: return dequant_q4_k;
    case TensorType::kQ5_K: return dequant_q5_k;
    case TensorType::kQ6_K: return dequant_q6_k;
    default: return nullptr;
  }
}

// ---- scalar dot products ---------------------------------------------------------

float dot_f32(const void* row, const float* x, int64_t n) {
  const auto* w = static_cast<const float*>(row);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += w[i] * x[i];
  return sum;
}

float dot_f16(const void* row, const float* x, int64_t n) {
  const auto* w = static_cast<const uint16_t*>(row);
  // Fetching the table once keeps the static-initialisation check out of the loop.
  const auto& table = half_table();
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += table[w[i]] * x[i];
  return sum;
}

float dot_bf16(const void* row, const float* x, int64_t n) {
  const auto* w = static_cast<const uint16_t*>(row);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += bf16_to_float(w[i]) * x[i];
  return sum;
}

int32_t dot_i8(const int8_t* a, const int8_t* b, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float qdot_q4_0(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  float sum = 0;
  for (int64_t i = 0; i < n / 32; ++i, b += 18) {
    const uint8_t* qs = b + 2;
    // The products are summed as integers and scaled once per block. With activations within ±127
    // the total stays within 32 * 8 * 127 = 32512, far below overflow.
    int32_t acc = 0;
    for (int j = 0; j < 16; ++j) {
      acc += ((qs[j] & 0xF) - 8) * x[i].q[j] + ((qs[j] >> 4) - 8) * x[i].q[j + 16];
    }
    sum += f16(b) * x[i].d * acc;
  }
  return sum;
}

float qdot_q8_0(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  float sum = 0;
  for (int64_t i = 0; i < n / 32; ++i, b += 34) {
    sum += f16(b) * x[i].d * dot_i8(reinterpret_cast<const int8_t*>(b + 2), x[i].q, 32);
  }
  return sum;
}

// Types without a dedicated integer kernel: dequantise one block and dot it
// with the activation block's values.
template <int kBlock, int kBytes, BlockDequant kDequant>
float qdot_via_dequant(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  float w[kBlock];
  float sum = 0;
  for (int64_t i = 0; i < n / kBlock; ++i, b += kBytes) {
    kDequant(b, w);
    for (int s = 0; s < kBlock / 32; ++s) {
      // Activation blocks always hold 32 values, so a 256-value weight block spans eight of them.
      // With i = 1 and s = 3 the partner is x[11].
      const Q8Block& a = x[i * (kBlock / 32) + s];
      float part = 0;
      for (int j = 0; j < 32; ++j) part += w[s * 32 + j] * a.q[j];
      sum += part * a.d;
    }
  }
  return sum;
}

}  // namespace

float half_to_float(uint16_t bits) { return half_table()[bits]; }

uint16_t float_to_half(float value) {
  uint32_t x;
  std::memcpy(&x, &value, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  uint32_t abs = x & 0x7FFFFFFF;
  // Tested first because infinity and NaN would also pass the next comparison. Setting 0x200 keeps
  // a NaN from turning into infinity when its low mantissa bits are lost.
  if (abs >= 0x7F800000) return static_cast<uint16_t>(sign | 0x7C00 | (abs > 0x7F800000 ? 0x200 : 0));
  if (abs >= 0x477FF000) return static_cast<uint16_t>(sign | 0x7C00);  // rounds past the largest half
  if (abs < 0x38800000) {  // subnormal or zero in half precision
    float magnitude;
    std::memcpy(&magnitude, &abs, 4);
    // Subnormal halves are multiples of 2^-24, so scaling by 2^24 yields the mantissa directly.
    // Rounding up to 1024 gives 0x400, which is correctly the smallest normal half.
    uint32_t sub = static_cast<uint32_t>(std::nearbyint(magnitude * 16777216.0f));  // 2^24
    return static_cast<uint16_t>(sign | sub);
  }
  // Adding 0xFFF carries into bit 13 only when the dropped bits exceed half; the extra odd bit
  // makes an exact tie carry too. Subtracting 0x38000000 then rebiases the exponent by 112, so 1.0
  // becomes 0x3C00.
  uint32_t rounded = abs + 0xFFF + ((abs >> 13) & 1);  // round to nearest even
  return static_cast<uint16_t>(sign | ((rounded - 0x38000000) >> 13));
}

// Scales each group of 32 by its own largest magnitude so that it maps to ±127. With a peak of
// 2.54, d is 0.02 and -1.0 is stored as -50.
void quantize_q8(const float* x, Q8Block* out, int64_t n) {
  for (int64_t i = 0; i < n / 32; ++i) {
    const float* v = x + i * 32;
    float amax = 0;
    for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(v[j]));
    float d = amax / 127.0f;
    // An all-zero group has d = 0; using 0 as the inverse avoids the division and stores zeros.
    float inverse = d != 0 ? 1.0f / d : 0.0f;
    Q8Block& block = out[i];
    block.d = d;
    int sums[2] = {0, 0};
    for (int j = 0; j < 32; ++j) {
      int q = static_cast<int>(std::nearbyint(v[j] * inverse));
      block.q[j] = static_cast<int8_t>(q);
      sums[j / 16] += q;
    }
    // Sixteen values of at most 127 sum to 2032 at most, so each half fits in int16_t.
    block.half_sum[0] = static_cast<int16_t>(sums[0]);
    block.half_sum[1] = static_cast<int16_t>(sums[1]);
  }
}

// Returns false, leaving out untouched, when the type has no decoder or no known block layout.
bool dequantize_row(uint32_t type, const void* row, float* out, int64_t n) {
  const auto* bytes = static_cast<const uint8_t*>(row);
  switch (static_cast<TensorType>(type)) {
    case TensorType::kF32: std::memcpy(out, row, n * 4); return true;
    case TensorType::kF16: {
      const auto* h = static_cast<const uint16_t*>(row);
      for (int64_t i = 0; i < n; ++i) out[i] = half_to_float(h[i]);
      return true;
    }
    case TensorType::kBF16: {
      const auto* h = static_cast<const uint16_t*>(row);
      for (int64_t i = 0; i < n; ++i) out[i] = bf16_to_float(h[i]);
      return true;
    }
    default: break;
  }
  BlockDequant dequant = block_dequant(type);
  auto layout = gguf::block_layout(type);
  if (dequant == nullptr || !layout) return false;
  for (int64_t i = 0; i < n / layout->elements; ++i) {
    dequant(bytes + i * layout->bytes, out + i * layout->elements);
  }
  return true;
}

bool uses_q8_activations(uint32_t type) { return block_dequant(type) != nullptr; }

bool is_supported_weight_type(uint32_t type) {
  return uses_q8_activations(type) || type == static_cast<uint32_t>(TensorType::kF32) ||
         type == static_cast<uint32_t>(TensorType::kF16) || type == static_cast<uint32_t>(TensorType::kBF16);
}

// Covers the same types as block_dequant. The template arguments are elements and bytes per block;
// a wrong byte count would misread every block after the first.
QuantDot scalar_quant_dot(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0: return qdot_q4_0;
    case TensorType::kQ8_0: return qdot_q8_0;
    case TensorType::kQ4_1: return qdot_via_dequant<32, 20, dequant_q4_1>;
    case TensorType::kQ5_0: return qdot_via_dequant<32, 22, dequant_q5_0>;
    case TensorType::kQ5_1: return qdot_via_dequant<32, 24, dequant_q5_1>;
    case TensorType::kQ2_K: return qdot_via_dequant<256, 84, dequant_q2_k>;
    case TensorType::kQ3_K: return qdot_via_dequant<256, 110, dequant_q3_k>;
    case TensorType::kQ4_K: return qdot_via_dequant<256, 144, dequant_q4_k>;
    case TensorType::kQ5_K: return qdot_via_dequant<256, 176, dequant_q5_k>;
    case TensorType::kQ6_K: return qdot_via_dequant<256, 210, dequant_q6_k>;
    default: return nullptr;
  }
}

// Adds to what out already holds, so the caller must initialise it.
void scalar_add_scaled_f16(const void* row, float scale, float* out, int64_t n) {
  const auto* h = static_cast<const uint16_t*>(row);
  for (int64_t i = 0; i < n; ++i) out[i] += scale * half_to_float(h[i]);
}

FloatDot scalar_float_dot(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kF32: return dot_f32;
    case TensorType::kF16: return dot_f16;
    case TensorType::kBF16: return dot_bf16;
    default: return nullptr;
  }
}

}  // namespace velto::engine_server

namespace velto::engine_server {
// Writes the 34-byte blocks that dequant_q8_0 and qdot_q8_0 read: a half-precision scale followed
// by 32 signed bytes. The out buffer needs 34 bytes for every 32 inputs.
void quantize_row_q8_0(const float* x, void* out, int64_t n) {
  auto* b = static_cast<uint8_t*>(out);
  for (int64_t i = 0; i < n / 32; ++i, b += 34) {
    const float* v = x + i * 32;
    float amax = 0;
    for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(v[j]));
    float d = amax / 127.0f;
    float inverse = d != 0 ? 1.0f / d : 0.0f;
    uint16_t half = float_to_half(d);
    std::memcpy(b, &half, 2);
    // The values are divided by the full-precision d, while readers multiply by its half-precision
    // rounding, so decoded values carry that small extra error.
    for (int j = 0; j < 32; ++j) b[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(std::nearbyint(v[j] * inverse)));
  }
}
}  // namespace velto::engine_server
