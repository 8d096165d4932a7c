// AVX2/FMA versions of the hot dot products. This file alone is compiled with
// -mavx2 -mfma -mf16c; its functions run only after kernels() has checked
// that the processor has those instruction sets.
#include <cstring>
#include <vector>

#include "engine/kernels/kernels.h"
#include "gguf/tensor_types.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__F16C__)
#include <immintrin.h>

namespace velto::engine_server {
namespace {

using gguf::TensorType;

constexpr int kTileTokens = 4;

inline float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
  return _mm_cvtss_f32(lo);
}

inline float f16(const uint8_t* p) {
  uint16_t bits;
  std::memcpy(&bits, p, 2);
  return _cvtsh_ss(bits);
}

// Sum of products of 32 signed bytes, as eight int32 lanes.
inline __m256i dot_i8(__m256i a, __m256i b) {
  __m256i products = _mm256_maddubs_epi16(_mm256_sign_epi8(a, a), _mm256_sign_epi8(b, a));
  return _mm256_madd_epi16(products, _mm256_set1_epi16(1));
}

// Sum of products of 32 unsigned bytes (below 128) with 32 signed bytes.
inline __m256i dot_u8_i8(__m256i u, __m256i s) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1));
}

inline __m256i nibbles(const uint8_t* qs) {  // 16 bytes -> low nibbles then high nibbles
  __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
  __m256i both = _mm256_set_m128i(_mm_srli_epi16(raw, 4), raw);
  return _mm256_and_si256(both, _mm256_set1_epi8(0x0F));
}

inline __m256i q4_0_weights(const uint8_t* b) { return _mm256_sub_epi8(nibbles(b + 2), _mm256_set1_epi8(8)); }
inline __m256i q8_0_weights(const uint8_t* b) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2)); }
inline __m256i activations(const Q8Block& a) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q)); }

// One row of 32-element blocks: two accumulators, so consecutive blocks do
// not wait on each other's multiply-add.
template <int kBlockBytes, __m256i (*kWeights)(const uint8_t*)>
float qdot_32(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  int64_t blocks = n / 32, i = 0;
  for (; i + 2 <= blocks; i += 2, b += 2 * kBlockBytes) {
    __m256i s0 = dot_i8(kWeights(b), activations(x[i]));
    __m256i s1 = dot_i8(kWeights(b + kBlockBytes), activations(x[i + 1]));
    acc0 = _mm256_fmadd_ps(_mm256_set1_ps(f16(b) * x[i].d), _mm256_cvtepi32_ps(s0), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_set1_ps(f16(b + kBlockBytes) * x[i + 1].d), _mm256_cvtepi32_ps(s1), acc1);
  }
  for (; i < blocks; ++i, b += kBlockBytes) {
    __m256i s = dot_i8(kWeights(b), activations(x[i]));
    acc0 = _mm256_fmadd_ps(_mm256_set1_ps(f16(b) * x[i].d), _mm256_cvtepi32_ps(s), acc0);
  }
  return hsum(_mm256_add_ps(acc0, acc1));
}

// Four activation rows against one weight row: each block is unpacked once,
// its magnitudes once, and only the signs are applied per row.
template <int kBlockBytes, __m256i (*kWeights)(const uint8_t*)>
void qdot_32_tile(const void* row, const Q8Block* x, int64_t stride, int64_t n, float* out) {
  const auto* b = static_cast<const uint8_t*>(row);
  __m256 acc[kTileTokens];
  for (auto& a : acc) a = _mm256_setzero_ps();
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t i = 0; i < n / 32; ++i, b += kBlockBytes) {
    __m256i w = kWeights(b);
    __m256i magnitude = _mm256_sign_epi8(w, w);
    float d = f16(b);
    for (int j = 0; j < kTileTokens; ++j) {
      const Q8Block& a = x[j * stride + i];
      __m256i products = _mm256_maddubs_epi16(magnitude, _mm256_sign_epi8(activations(a), w));
      __m256 sums = _mm256_cvtepi32_ps(_mm256_madd_epi16(products, ones));
      acc[j] = _mm256_fmadd_ps(_mm256_set1_ps(d * a.d), sums, acc[j]);
    }
  }
  for (int j = 0; j < kTileTokens; ++j) out[j] = hsum(acc[j]);
}

constexpr auto qdot_q4_0 = qdot_32<18, q4_0_weights>;
constexpr auto qdot_q8_0 = qdot_32<34, q8_0_weights>;
constexpr auto qdot_q4_0_tile = qdot_32_tile<18, q4_0_weights>;
constexpr auto qdot_q8_0_tile = qdot_32_tile<34, q8_0_weights>;

// Q6_K: the four 32-value groups of one half of a block as unsigned 6-bit
// values, from its 64 low-bit bytes (l0, l1) and 32 high-bit bytes (h).
inline void q6_k_groups(__m256i l0, __m256i l1, __m256i h, __m256i groups[4]) {
  const __m256i low_mask = _mm256_set1_epi8(0x0F);
  const __m256i two_bits = _mm256_set1_epi8(0x03);
  groups[0] = _mm256_or_si256(_mm256_and_si256(l0, low_mask), _mm256_slli_epi16(_mm256_and_si256(h, two_bits), 4));
  groups[1] = _mm256_or_si256(_mm256_and_si256(l1, low_mask),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), two_bits), 4));
  groups[2] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low_mask),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), two_bits), 4));
  groups[3] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low_mask),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), two_bits), 4));
}

inline void scale_min_k4(int j, const uint8_t* q, uint8_t& scale, uint8_t& min) {
  if (j < 4) {
    scale = q[j] & 63;
    min = q[j + 4] & 63;
  } else {
    scale = (q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4);
    min = (q[j + 4] >> 4) | ((q[j] >> 6) << 4);
  }
}

// The two halves of each 64-element group go to their own accumulators and
// the minimum terms to a vector, so no single add chain sets the pace.
float qdot_q4_k(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  const __m256i low_mask = _mm256_set1_epi8(0x0F);
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), mins = _mm256_setzero_ps();
  for (int64_t i = 0; i < n / 256; ++i, b += 144) {
    float d = f16(b), dmin = f16(b + 2);
    const uint8_t* scales = b + 4;
    const uint8_t* q = b + 16;
    const Q8Block* a = x + i * 8;
    alignas(32) float min_terms[8];
    for (int j = 0; j < 4; ++j) {
      __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * j));
      __m256i lo = _mm256_and_si256(raw, low_mask);
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_mask);
      uint8_t sc0, m0, sc1, m1;
      scale_min_k4(2 * j, scales, sc0, m0);
      scale_min_k4(2 * j + 1, scales, sc1, m1);
      const Q8Block& a0 = a[2 * j];
      const Q8Block& a1 = a[2 * j + 1];
      __m256i s0 = dot_u8_i8(lo, activations(a0));
      __m256i s1 = dot_u8_i8(hi, activations(a1));
      acc0 = _mm256_fmadd_ps(_mm256_set1_ps(d * sc0 * a0.d), _mm256_cvtepi32_ps(s0), acc0);
      acc1 = _mm256_fmadd_ps(_mm256_set1_ps(d * sc1 * a1.d), _mm256_cvtepi32_ps(s1), acc1);
      min_terms[2 * j] = m0 * a0.d * static_cast<float>(a0.half_sum[0] + a0.half_sum[1]);
      min_terms[2 * j + 1] = m1 * a1.d * static_cast<float>(a1.half_sum[0] + a1.half_sum[1]);
    }
    mins = _mm256_fmadd_ps(_mm256_set1_ps(dmin), _mm256_load_ps(min_terms), mins);
  }
  return hsum(_mm256_add_ps(acc0, acc1)) - hsum(mins);
}

void qdot_q4_k_tile(const void* row, const Q8Block* x, int64_t stride, int64_t n, float* out) {
  const auto* b = static_cast<const uint8_t*>(row);
  const __m256i low_mask = _mm256_set1_epi8(0x0F);
  __m256 acc[kTileTokens];
  for (auto& a : acc) a = _mm256_setzero_ps();
  float min_total[kTileTokens] = {};
  for (int64_t i = 0; i < n / 256; ++i, b += 144) {
    float d = f16(b), dmin = f16(b + 2);
    const uint8_t* scales = b + 4;
    const uint8_t* q = b + 16;
    for (int j = 0; j < 4; ++j) {
      __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * j));
      __m256i lo = _mm256_and_si256(raw, low_mask);
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_mask);
      uint8_t sc0, m0, sc1, m1;
      scale_min_k4(2 * j, scales, sc0, m0);
      scale_min_k4(2 * j + 1, scales, sc1, m1);
      float ds0 = d * sc0, ds1 = d * sc1, dm0 = dmin * m0, dm1 = dmin * m1;
      for (int t = 0; t < kTileTokens; ++t) {
        const Q8Block& a0 = x[t * stride + i * 8 + 2 * j];
        const Q8Block& a1 = x[t * stride + i * 8 + 2 * j + 1];
        __m256i s0 = dot_u8_i8(lo, activations(a0));
        __m256i s1 = dot_u8_i8(hi, activations(a1));
        acc[t] = _mm256_fmadd_ps(_mm256_set1_ps(ds0 * a0.d), _mm256_cvtepi32_ps(s0), acc[t]);
        acc[t] = _mm256_fmadd_ps(_mm256_set1_ps(ds1 * a1.d), _mm256_cvtepi32_ps(s1), acc[t]);
        min_total[t] += dm0 * a0.d * (a0.half_sum[0] + a0.half_sum[1]) + dm1 * a1.d * (a1.half_sum[0] + a1.half_sum[1]);
      }
    }
  }
  for (int t = 0; t < kTileTokens; ++t) out[t] = hsum(acc[t]) - min_total[t];
}

// The four-token kernels above in the general tile form (one row at a time).
using FourTokenTile = void (*)(const void* row, const Q8Block* x, int64_t stride, int64_t n, float* out);
template <FourTokenTile kTile>
void as_tile(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride, int64_t n,
             float* out, int64_t out_stride) {
  for (int64_t r = 0; r < rows; ++r) {
    float results[kTileTokens];
    kTile(w + r * row_bytes, x, x_stride, n, results);
    for (int t = 0; t < kTileTokens; ++t) out[t * out_stride + r] = results[t];
  }
}

float qdot_q6_k(const void* row, const Q8Block* x, int64_t n) {
  const auto* b = static_cast<const uint8_t*>(row);
  __m256 accs[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  float offsets[2] = {0, 0};
  for (int64_t i = 0; i < n / 256; ++i, b += 210) {
    const uint8_t* ql = b;
    const uint8_t* qh = b + 128;
    const auto* sc = reinterpret_cast<const int8_t*>(b + 192);
    float d = f16(b + 208);
    for (int half = 0; half < 2; ++half) {
      __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 64 * half));
      __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 64 * half + 32));
      __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh + 32 * half));
      __m256i groups[4];
      q6_k_groups(l0, l1, h, groups);
      for (int g = 0; g < 4; ++g) {
        const Q8Block& a = x[i * 8 + half * 4 + g];
        int s0 = sc[half * 8 + 2 * g], s1 = sc[half * 8 + 2 * g + 1];
        __m256i products = _mm256_maddubs_epi16(groups[g], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q)));
        __m256i weights = _mm256_set_m128i(_mm_set1_epi16(static_cast<int16_t>(s1)),
                                           _mm_set1_epi16(static_cast<int16_t>(s0)));
        __m256i sums = _mm256_madd_epi16(products, weights);
        accs[g & 1] = _mm256_fmadd_ps(_mm256_set1_ps(d * a.d), _mm256_cvtepi32_ps(sums), accs[g & 1]);
        offsets[g & 1] += d * a.d * 32.0f * (s0 * a.half_sum[0] + s1 * a.half_sum[1]);
      }
    }
  }
  return hsum(_mm256_add_ps(accs[0], accs[1])) - (offsets[0] + offsets[1]);
}

float dot_f32(const void* row, const float* x, int64_t n) {
  const auto* w = static_cast<const float*>(row);
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), a1);
  }
  float sum = hsum(_mm256_add_ps(a0, a1));
  for (; i < n; ++i) sum += w[i] * x[i];
  return sum;
}

float dot_f16(const void* row, const float* x, int64_t n) {
  const auto* w = static_cast<const uint16_t*>(row);
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 w0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
    __m256 w1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 8)));
    a0 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + i + 8), a1);
  }
  float sum = hsum(_mm256_add_ps(a0, a1));
  for (; i < n; ++i) sum += _cvtsh_ss(w[i]) * x[i];
  return sum;
}

// One token against a chunk of rows (generation). The activations are laid
// out once per call in the form the rows' inner loop wants, so that loop is
// all vector work: unsigned weights straight into the byte products (their
// bias comes off with precomputed activation sums), block scales turned
// into vectors without scalar round trips, and 32-bit sums converted to
// floats once per block or pair of blocks.
inline uint32_t load_u16(const uint8_t* p) {
  uint16_t bits;
  std::memcpy(&bits, p, 2);
  return bits;
}

// The rows of a chunk lie one after the other and are read once: asking for
// the lines a little way ahead keeps more of them on the way from memory
// than the processor's own prefetcher does for a single thread.
#ifndef VELTO_PREFETCH_AHEAD
#define VELTO_PREFETCH_AHEAD 4096
#endif
constexpr int kPrefetchAhead = VELTO_PREFETCH_AHEAD;
// Past the chunk's end too: the next rows a thread takes follow its last.
template <int kBytes>
inline void prefetch_ahead(const uint8_t* p) {
  for (int at = 0; at < kBytes; at += 64) _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + at), _MM_HINT_T0);
}

inline __m256i load_256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Q4_0 by pairs of blocks: the weights of blocks k and k + 1 in one register
// (k in the low 128 bits), elements 0..15 of each in the low nibbles and
// 16..31 in the high ones.
struct Q4Pair {
  __m256i low;    // activations 0..15 of block k, then of block k + 1
  __m256i high;   // activations 16..31 of each
  __m256i bias;   // 8 times the activations each 32-bit lane of the products sums
  __m256 scales;  // the activation scales: block k in lanes 0..3, k + 1 in 4..7
};

void make_q4_pairs(const Q8Block* x, int64_t blocks, Q4Pair* out) {
  const __m256i eights = _mm256_set1_epi8(8), ones = _mm256_set1_epi16(1);
  for (int64_t p = 0; p < (blocks + 1) / 2; ++p) {
    const Q8Block& a = x[2 * p];
    bool two = 2 * p + 1 < blocks;
    __m128i zero = _mm_setzero_si128();
    __m128i b_low = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[2 * p + 1].q)) : zero;
    __m128i b_high = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[2 * p + 1].q + 16)) : zero;
    Q4Pair& pair = out[p];
    pair.low = _mm256_set_m128i(b_low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.q)));
    pair.high = _mm256_set_m128i(b_high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.q + 16)));
    __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(eights, pair.low), _mm256_maddubs_epi16(eights, pair.high));
    pair.bias = _mm256_madd_epi16(sums, ones);
    float second = two ? x[2 * p + 1].d : 0.0f;
    pair.scales = _mm256_setr_ps(a.d, a.d, a.d, a.d, second, second, second, second);
  }
}

// Two half-precision scales (the low and high 16 bits) as four lanes each.
inline __m256 spread_two_halves(uint32_t halves) {
  const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  return _mm256_cvtph_ps(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(halves)), spread));
}

inline __m256 q4_pair_product(__m256i raw, uint32_t halves, const Q4Pair& pair, __m256 acc) {
  const __m256i low_mask = _mm256_set1_epi8(0x0F), ones = _mm256_set1_epi16(1);
  __m256i low = _mm256_and_si256(raw, low_mask);
  __m256i high = _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_mask);
  __m256i products = _mm256_add_epi16(_mm256_maddubs_epi16(low, pair.low), _mm256_maddubs_epi16(high, pair.high));
  __m256i sums = _mm256_sub_epi32(_mm256_madd_epi16(products, ones), pair.bias);
  __m256 scales = _mm256_mul_ps(spread_two_halves(halves), pair.scales);
  return _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), scales, acc);
}

template <class T>
T* thread_scratch(int64_t count) {
  thread_local std::vector<T> scratch;
  if (static_cast<int64_t>(scratch.size()) < count) scratch.resize(count);
  return scratch.data();
}

void tile_q4_0_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t blocks = n / 32, pairs = blocks / 2;
  Q4Pair* prepared = thread_scratch<Q4Pair>((blocks + 1) / 2);
  make_q4_pairs(x, blocks, prepared);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* b = w + r * row_bytes;
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int64_t p = 0;
    for (; p + 2 <= pairs; p += 2, b += 72) {
      prefetch_ahead<128>(b);
      __m256i raw0 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 20),
                                         reinterpret_cast<const __m128i*>(b + 2));
      __m256i raw1 = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 56),
                                         reinterpret_cast<const __m128i*>(b + 38));
      acc0 = q4_pair_product(raw0, load_u16(b) | load_u16(b + 18) << 16, prepared[p], acc0);
      acc1 = q4_pair_product(raw1, load_u16(b + 36) | load_u16(b + 54) << 16, prepared[p + 1], acc1);
    }
    if (p < pairs) {
      __m256i raw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 20),
                                        reinterpret_cast<const __m128i*>(b + 2));
      acc0 = q4_pair_product(raw, load_u16(b) | load_u16(b + 18) << 16, prepared[p], acc0);
      ++p;
      b += 36;
    }
    if (blocks % 2 != 0) {  // the last block alone, its pair's other half zero
      __m256i raw = _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2)));
      acc1 = q4_pair_product(raw, load_u16(b), prepared[p], acc1);
    }
    out[r] = hsum(_mm256_add_ps(acc0, acc1));
  }
}

// Q4_K: the activation sums the minimums multiply, as floats, and the
// activation scales of each four blocks as (d0, d1, d2, d3) twice: the 32-bit
// sums of four blocks are folded into one vector in that order, so a
// super-block takes two conversions and two multiply-adds instead of eight.
struct BlockQuad {
  __m256 scales;
};

const BlockQuad* make_block_quads(const Q8Block* x, int64_t blocks) {
  BlockQuad* quads = thread_scratch<BlockQuad>(blocks / 4);
  for (int64_t q = 0; q < blocks / 4; ++q) {
    const Q8Block* a = x + 4 * q;
    quads[q].scales = _mm256_setr_ps(a[0].d, a[1].d, a[2].d, a[3].d, a[0].d, a[1].d, a[2].d, a[3].d);
  }
  return quads;
}

// Four vectors of eight 32-bit sums folded into one, exactly: lane l of each
// 128-bit half is the sum of that half of s[l].
inline __m256i fold_four(const __m256i* s) {
  __m256i a = _mm256_add_epi32(_mm256_unpacklo_epi32(s[0], s[1]), _mm256_unpackhi_epi32(s[0], s[1]));
  __m256i b = _mm256_add_epi32(_mm256_unpacklo_epi32(s[2], s[3]), _mm256_unpackhi_epi32(s[2], s[3]));
  return _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// The eight 6-bit scales (low 128 bits, as 16-bit lanes) and minimums (high
// 128 bits) of a super-block.
inline __m256i q4_k_scale_words(const uint8_t* packed) {
  // 16 bytes from the 12 of the scales (the last four are weights, unused):
  // 32-bit words u0, u1, u2.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed));
  __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x3F));  // scales 0..3 in u0, minimums 0..3 in u1
  __m128i top = _mm_and_si128(_mm_srli_epi32(v, 2), _mm_set1_epi8(0x30));  // their top two bits, for 4..7
  __m128i u2 = _mm_srlv_epi32(_mm_shuffle_epi32(v, 0xAA), _mm_setr_epi32(0, 4, 0, 0));
  __m128i high = _mm_or_si128(_mm_and_si128(u2, _mm_set1_epi8(0x0F)), top);  // scales 4..7, minimums 4..7
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi32(low, high));
}

void tile_q4_k_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t blocks = n / 32;
  float* sums = thread_scratch<float>(blocks);
  for (int64_t k = 0; k < blocks; ++k) sums[k] = x[k].d * static_cast<float>(x[k].half_sum[0] + x[k].half_sum[1]);
  const BlockQuad* quads = make_block_quads(x, blocks);
  const __m256i low_mask = _mm256_set1_epi8(0x0F), ones = _mm256_set1_epi16(1);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* b = w + r * row_bytes;
    __m256 acc = _mm256_setzero_ps(), mins = _mm256_setzero_ps();
    for (int64_t i = 0; i < n / 256; ++i, b += 144) {
      prefetch_ahead<192>(b);
      __m256i both = q4_k_scale_words(b + 4);
      __m256 scales = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(both)));
      __m256 m = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(both, 1)));
      mins = _mm256_fmadd_ps(_mm256_mul_ps(m, _mm256_set1_ps(f16(b + 2))), _mm256_loadu_ps(sums + i * 8), mins);
      const Q8Block* a = x + i * 8;
      const uint8_t* q = b + 16;
      __m256i s[8];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        __m256i raw = load_256(q + 32 * j);
        __m256i low = _mm256_and_si256(raw, low_mask);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_mask);
        s[2 * j] = _mm256_madd_epi16(_mm256_maddubs_epi16(low, load_256(a[2 * j].q)), ones);
        s[2 * j + 1] = _mm256_madd_epi16(_mm256_maddubs_epi16(high, load_256(a[2 * j + 1].q)), ones);
      }
      // Each block's sum times its 6-bit scale is below 2^24, so the float
      // product is exact: the same value as scaling in integers.
      __m256 first = _mm256_mul_ps(_mm256_cvtepi32_ps(fold_four(s)), _mm256_permute2f128_ps(scales, scales, 0x00));
      __m256 second =
          _mm256_mul_ps(_mm256_cvtepi32_ps(fold_four(s + 4)), _mm256_permute2f128_ps(scales, scales, 0x11));
      __m256 part = _mm256_fmadd_ps(second, quads[2 * i + 1].scales, _mm256_mul_ps(first, quads[2 * i].scales));
      acc = _mm256_fmadd_ps(part, _mm256_set1_ps(f16(b)), acc);
    }
    out[r] = hsum(_mm256_sub_ps(acc, mins));
  }
}

// Q6_K: 32 times each pair of activations (the weights' bias of 32), per block.
void tile_q6_k_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t blocks = n / 32;
  __m256i* bias = thread_scratch<__m256i>(blocks);
  for (int64_t k = 0; k < blocks; ++k) bias[k] = _mm256_maddubs_epi16(_mm256_set1_epi8(32), load_256(x[k].q));
  const BlockQuad* quads = make_block_quads(x, blocks);
  // Group g of a half: scale 2g in the low 128 bits, 2g + 1 in the high ones.
  auto scale_pick = [](int g) {
    auto pick = [](int k) { return static_cast<int16_t>((2 * k + 1) << 8 | 2 * k); };
    __m128i low = _mm_set1_epi16(pick(2 * g)), high = _mm_set1_epi16(pick(2 * g + 1));
    return _mm256_set_m128i(high, low);
  };
  const __m256i picks[4] = {scale_pick(0), scale_pick(1), scale_pick(2), scale_pick(3)};
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* b = w + r * row_bytes;
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    for (int64_t i = 0; i < n / 256; ++i, b += 210) {
      prefetch_ahead<256>(b);
      const uint8_t* ql = b;
      const uint8_t* qh = b + 128;
      const uint8_t* sc = b + 192;
      __m256 part0 = _mm256_setzero_ps(), part1 = _mm256_setzero_ps();
      for (int half = 0; half < 2; ++half) {
        __m256i scales = _mm256_broadcastsi128_si256(
            _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sc + 8 * half))));
        __m256i l0 = load_256(ql + 64 * half);
        __m256i l1 = load_256(ql + 64 * half + 32);
        __m256i h = load_256(qh + 32 * half);
        __m256i groups[4];
        q6_k_groups(l0, l1, h, groups);
        __m256i sums[4];
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
          int64_t k = i * 8 + half * 4 + g;
          __m256i products = _mm256_sub_epi16(_mm256_maddubs_epi16(groups[g], load_256(x[k].q)), bias[k]);
          sums[g] = _mm256_madd_epi16(products, _mm256_shuffle_epi8(scales, picks[g]));
        }
        __m256 folded = _mm256_cvtepi32_ps(fold_four(sums));
        if (half == 0) {
          part0 = _mm256_mul_ps(folded, quads[2 * i].scales);
        } else {
          part1 = _mm256_mul_ps(folded, quads[2 * i + 1].scales);
        }
      }
      __m256 d = _mm256_set1_ps(f16(b + 208));
      acc0 = _mm256_fmadd_ps(part0, d, acc0);
      acc1 = _mm256_fmadd_ps(part1, d, acc1);
    }
    out[r] = hsum(_mm256_add_ps(acc0, acc1));
  }
}

// Q8_0 by pairs of blocks: each block's 32-bit sums folded in half so the
// two share one conversion and one multiply-add.
struct Q8Pair {
  __m256 scales;  // activation scales: block k, k, k + 1, k + 1 in each 128-bit half
};

void tile_q8_0_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t blocks = n / 32, pairs = blocks / 2;
  Q8Pair* prepared = thread_scratch<Q8Pair>(pairs + 1);
  for (int64_t p = 0; p < pairs; ++p) {
    float d0 = x[2 * p].d, d1 = x[2 * p + 1].d;
    prepared[p].scales = _mm256_setr_ps(d0, d0, d1, d1, d0, d0, d1, d1);
  }
  const __m128i spread = _mm_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3);
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* b = w + r * row_bytes;
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    for (int64_t p = 0; p < pairs; ++p, b += 68) {
      prefetch_ahead<128>(b);
      __m256i w0 = load_256(b + 2), w1 = load_256(b + 36);
      __m256i s0 = _mm256_madd_epi16(
          _mm256_maddubs_epi16(_mm256_sign_epi8(w0, w0), _mm256_sign_epi8(load_256(x[2 * p].q), w0)), ones);
      __m256i s1 = _mm256_madd_epi16(
          _mm256_maddubs_epi16(_mm256_sign_epi8(w1, w1), _mm256_sign_epi8(load_256(x[2 * p + 1].q), w1)), ones);
      uint32_t halves = load_u16(b) | load_u16(b + 34) << 16;
      __m256 weight_scales = _mm256_cvtph_ps(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(halves)), spread));
      __m256 products = _mm256_cvtepi32_ps(_mm256_hadd_epi32(s0, s1));
      if (p % 2 == 0) {
        acc0 = _mm256_fmadd_ps(products, _mm256_mul_ps(weight_scales, prepared[p].scales), acc0);
      } else {
        acc1 = _mm256_fmadd_ps(products, _mm256_mul_ps(weight_scales, prepared[p].scales), acc1);
      }
    }
    float total = hsum(_mm256_add_ps(acc0, acc1));
    if (blocks % 2 != 0) total += qdot_q8_0(b, x + 2 * pairs, 32);
    out[r] = total;
  }
}

}  // namespace

QuantDot avx2_quant_dot(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0: return qdot_q4_0;
    case TensorType::kQ8_0: return qdot_q8_0;
    case TensorType::kQ4_K: return qdot_q4_k;
    case TensorType::kQ6_K: return qdot_q6_k;
    default: return nullptr;
  }
}

QuantTile avx2_quant_tile(uint32_t type, int64_t tokens) {
  if (tokens < kTileTokens) {
    switch (static_cast<TensorType>(type)) {
      case TensorType::kQ4_0: return {tile_q4_0_one_token, 1};
      case TensorType::kQ8_0: return {tile_q8_0_one_token, 1};
      case TensorType::kQ4_K: return {tile_q4_k_one_token, 1};
      case TensorType::kQ6_K: return {tile_q6_k_one_token, 1};
      default: return {};
    }
  }
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0: return {as_tile<qdot_q4_0_tile>, kTileTokens};
    case TensorType::kQ8_0: return {as_tile<qdot_q8_0_tile>, kTileTokens};
    case TensorType::kQ4_K: return {as_tile<qdot_q4_k_tile>, kTileTokens};
    default: return {};
  }
}

FloatDot avx2_float_dot(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kF32: return dot_f32;
    case TensorType::kF16: return dot_f16;
    default: return nullptr;
  }
}

void avx2_add_scaled_f16(const void* row, float scale, float* out, int64_t n) {
  const auto* h = static_cast<const uint16_t*>(row);
  __m256 s = _mm256_set1_ps(scale);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)));
    _mm256_storeu_ps(out + i, _mm256_fmadd_ps(s, v, _mm256_loadu_ps(out + i)));
  }
  for (; i < n; ++i) out[i] += scale * _cvtsh_ss(h[i]);
}

// The same arithmetic as quantize_q8 (one multiply by the inverse scale,
// rounding to nearest even), so both give the same blocks bit for bit.
void avx2_quantize_q8(const float* x, Q8Block* out, int64_t n) {
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  for (int64_t i = 0; i < n / 32; ++i) {
    const float* v = x + i * 32;
    __m256 f[4];
    __m256 amax = _mm256_setzero_ps();
    for (int j = 0; j < 4; ++j) {
      f[j] = _mm256_loadu_ps(v + 8 * j);
      amax = _mm256_max_ps(amax, _mm256_andnot_ps(sign_bit, f[j]));
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    float d = _mm_cvtss_f32(m) / 127.0f;
    float inverse = d != 0 ? 1.0f / d : 0.0f;
    __m256 scale = _mm256_set1_ps(inverse);
    __m256i q[4];
    for (int j = 0; j < 4; ++j) q[j] = _mm256_cvtps_epi32(_mm256_mul_ps(f[j], scale));
    // 32 ints -> 32 bytes in order (the packs work per 128-bit lane).
    __m256i words = _mm256_packs_epi32(q[0], q[1]);
    __m256i words2 = _mm256_packs_epi32(q[2], q[3]);
    __m256i bytes = _mm256_packs_epi16(words, words2);
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    Q8Block& block = out[i];
    block.d = d;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.q), bytes);
    __m256i half0 = _mm256_add_epi32(q[0], q[1]), half1 = _mm256_add_epi32(q[2], q[3]);
    __m128i h0 = _mm_add_epi32(_mm256_castsi256_si128(half0), _mm256_extracti128_si256(half0, 1));
    __m128i h1 = _mm_add_epi32(_mm256_castsi256_si128(half1), _mm256_extracti128_si256(half1, 1));
    __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(h0, h1), _mm_setzero_si128());  // [s0, s1, 0, 0]
    block.half_sum[0] = static_cast<int16_t>(_mm_extract_epi32(sums, 0));
    block.half_sum[1] = static_cast<int16_t>(_mm_extract_epi32(sums, 1));
  }
}

}  // namespace velto::engine_server

#else  // built without the flags (another processor family): no fast kernels

namespace velto::engine_server {
QuantDot avx2_quant_dot(uint32_t) { return nullptr; }
QuantTile avx2_quant_tile(uint32_t, int64_t) { return {}; }
FloatDot avx2_float_dot(uint32_t) { return nullptr; }
void avx2_quantize_q8(const float* x, Q8Block* out, int64_t n) { quantize_q8(x, out, n); }
void avx2_add_scaled_f16(const void* row, float scale, float* out, int64_t n) {
  scalar_add_scaled_f16(row, scale, out, n);
}
}  // namespace velto::engine_server

#endif
