// AVX-512 versions of the hot quantised dot products, built on the VNNI byte
// product (unsigned bytes times signed bytes, four at a time, summed into
// 32-bit lanes in one instruction). This file alone is compiled with the
// AVX-512 flags; its functions run only after kernels() has checked that the
// processor has those instruction sets.
//
// 32-element blocks go two to a register: block i in the low 256 bits and
// block i + 1 in the high ones, each in the element order of its activation
// block. Weights are made unsigned (Q4_0: the nibble as stored, 0..15; Q8_0:
// the byte plus 128) and the bias this adds is taken off again with the
// activations' own sums: sum((w + b) * x) = sum(w * x) + b * sum(x).
//
// Every kernel is a tile: R weight rows against T tokens. The token side
// (activations, their scales and sums) is loaded once for all R rows, and
// each row's unpacked weights serve all T tokens.
//
// Q4_0 and Q8_0 rows go four blocks at a time ("quads"): the activations are
// first rearranged once per call into the order the weights unpack to (the
// first 16 elements of four blocks in one register, the last 16 in another),
// so each row and token costs two byte products and one multiply-add per 128
// weights. The one to three blocks a row has beyond its last quad go in pairs.
#include <array>
#include <cstring>
#include <vector>

#include "engine/kernels/kernels.h"
#include "gguf/tensor_types.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__) && \
    defined(__AVX512VNNI__) && defined(__AVX512VBMI__)
#include <immintrin.h>

namespace velto::engine_server {
namespace {

using gguf::TensorType;

#define VELTO_INLINE inline __attribute__((always_inline))
// The tiles' small loops over rows and tokens must unroll, or their register
// arrays live on the stack.
#define VELTO_UNROLL _Pragma("GCC unroll 16")

// Bits 4..7 of each byte of v moved down to bits 0..3, in one step (a GF(2)
// affine map of each byte) instead of a shift and a mask.
VELTO_INLINE __m512i high_nibbles(__m512i v) {
  return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(0x1020408000000000), 0);
}

VELTO_INLINE uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One token reads each weight once, straight from memory: asking for the
// lines 16 KB ahead keeps many more of them on the way than the processor's
// own prefetcher does for one thread (which does not run on across pages).
// Past the end of a chunk too: the rows a thread takes next are the ones
// after its last (its stripe of the pass), and a line fetched for a thread
// that took rows from this one's stripe comes from this cache.
constexpr uintptr_t kPrefetchAhead = 16384;

// The lines of the kBytes from p, kPrefetchAhead further on.
template <int kBytes>
VELTO_INLINE void prefetch_ahead(const void* p) {
  const char* at = static_cast<const char*>(p) + kPrefetchAhead;
  VELTO_UNROLL
  for (int line = 0; line < kBytes; line += 64) _mm_prefetch(at + line, _MM_HINT_T0);
}

// Lanes 0..7 from element `first` of v, lanes 8..15 from element first + 1.
VELTO_INLINE __m512 spread_pair(__m512 v, int first) {
  const __m512i index = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  return _mm512_permutexvar_ps(_mm512_add_epi32(index, _mm512_set1_epi32(first)), v);
}

// The activations of blocks a[0] and (when kTwo) a[1].
template <bool kTwo>
VELTO_INLINE __m512i pair_activations(const Q8Block* a) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[0].q));
  if (!kTwo) return _mm512_zextsi256_si512(low);
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[1].q)),
                            1);
}

template <bool kTwo>
VELTO_INLINE __m512 pair_activation_scales(const Q8Block* a) {
  __m256 low = _mm256_set1_ps(a[0].d);
  if (!kTwo) return _mm512_zextps256_ps512(low);
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), _mm256_set1_ps(a[1].d), 1);
}

// The half-precision scales at b and (when kTwo) b + stride, spread over the
// pair: each broadcast over its eight lanes as halves, then converted at once.
template <bool kTwo>
VELTO_INLINE __m512 pair_weight_scales(const uint8_t* b, int stride) {
  __m128i first = _mm_set1_epi16(static_cast<short>(load_u16(b)));
  __m128i second = kTwo ? _mm_set1_epi16(static_cast<short>(load_u16(b + stride))) : _mm_setzero_si128();
  return _mm512_cvtph_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
}

struct Q4_0 {
  static constexpr int kBytes = 18;
  static constexpr int kBias = 8;
  // The 16 packed bytes of each block hold elements 0..15 in their low
  // nibbles and 16..31 in their high ones.
  template <bool kTwo>
  static VELTO_INLINE __m512i weights(const uint8_t* b) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2));
    __m128i second = kTwo ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + kBytes + 2)) : _mm_setzero_si128();
    __m512i raw = _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1));
    __m512i doubled = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 1, 0, 1, 2, 3, 2, 3), raw);
    __m512i shifted = _mm512_srlv_epi64(doubled, _mm512_setr_epi64(0, 0, 4, 4, 0, 0, 4, 4));
    return _mm512_and_si512(shifted, _mm512_set1_epi8(0x0F));
  }
};

struct Q8_0 {
  static constexpr int kBytes = 34;
  static constexpr int kBias = 128;
  template <bool kTwo>
  static VELTO_INLINE __m512i weights(const uint8_t* b) {
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2));
    __m512i raw = _mm512_castsi256_si512(first);
    if (kTwo) raw = _mm512_inserti64x4(raw, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + kBytes + 2)), 1);
    return _mm512_xor_si512(raw, _mm512_set1_epi8(static_cast<char>(0x80)));
  }
};

// One step of a 32-element-block tile: blocks i and (when kTwo) i + 1.
template <class F, int R, int T, bool kTwo>
VELTO_INLINE void step_32(const uint8_t* w, size_t row_bytes, const Q8Block* x, int64_t x_stride, int64_t i,
                          __m512 (&acc)[R][T]) {
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(F::kBias));
  __m512i xs[T], corrections[T];
  __m512 dx[T];
  VELTO_UNROLL
  for (int t = 0; t < T; ++t) {
    const Q8Block* a = x + t * x_stride + i;
    xs[t] = pair_activations<kTwo>(a);
    dx[t] = pair_activation_scales<kTwo>(a);
    // Starting each sum at -bias * sum(x) removes the bias of the weights.
    corrections[t] = _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_dpbusd_epi32(_mm512_setzero_si512(), bias, xs[t]));
  }
  VELTO_UNROLL
  for (int r = 0; r < R; ++r) {
    const uint8_t* b = w + r * row_bytes + i * F::kBytes;
    __m512i weights = F::template weights<kTwo>(b);
    __m512 dw = pair_weight_scales<kTwo>(b, F::kBytes);
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) {
      __m512i sums = _mm512_dpbusd_epi32(corrections[t], weights, xs[t]);
      acc[r][t] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), dw), dx[t], acc[r][t]);
    }
  }
}

// Four activation blocks in the order the weights of a quad unpack to.
struct alignas(64) Quad {
  int8_t low[64];          // elements 0..15 of each block
  int8_t high[64];         // elements 16..31 of each block
  float d[16];             // block k's scale in lanes 4k..4k+3
  // Minus the sum of the eight elements each lane multiplies, times the
  // weights' bias: the start of each lane's byte products.
  int32_t corrections[16];
};

VELTO_INLINE __m512i load(const void* p) { return _mm512_load_si512(p); }

VELTO_INLINE __m512i four_halves(const Q8Block* b, int offset) {
  __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b[0].q + offset)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[1].q + offset)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[2].q + offset)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b[3].q + offset)), 3);
}

// Lane l of the result holds element l / 4 of v.
VELTO_INLINE __m512 spread_quad(__m128 v) {
  const __m512i index = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  return _mm512_permutexvar_ps(index, _mm512_castps128_ps512(v));
}

void make_quads(const Q8Block* x, int64_t count, Quad* out, int bias_shift) {
  const __m512i ones = _mm512_set1_epi8(1);
  for (int64_t q = 0; q < count; ++q) {
    const Q8Block* b = x + 4 * q;
    __m512i low = four_halves(b, 0), high = four_halves(b, 16);
    __m512i sums = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), ones, low), ones, high);
    _mm512_store_si512(out[q].low, low);
    _mm512_store_si512(out[q].high, high);
    _mm512_store_si512(out[q].corrections, _mm512_slli_epi32(_mm512_sub_epi32(_mm512_setzero_si512(), sums),
                                                             static_cast<unsigned>(bias_shift)));
    _mm512_store_ps(out[q].d, spread_quad(_mm_setr_ps(b[0].d, b[1].d, b[2].d, b[3].d)));
  }
}

// Byte-gather tables: result byte j takes byte index[j] of two 64-byte
// sources (below 64: the first, from 64 on: the second).
using ByteIndex = std::array<uint8_t, 64>;

// Source offset `at` within a quad read as two loads: one at byte `first`
// and one at byte `second` of the quad.
constexpr uint8_t pick(int at, int first, int second) {
  return static_cast<uint8_t>(at - first < 64 ? at - first : 64 + at - second);
}

// Element e (0..15) of the low or high half of block k: where it is stored.
template <int kBlockBytes, bool kNibbles>
constexpr ByteIndex quad_bytes(int half, int first, int second) {
  ByteIndex index{};
  for (int j = 0; j < 64; ++j) {
    int k = j / 16, e = j % 16;
    int at = kBlockBytes * k + 2 + (kNibbles ? e : 16 * half + e);
    index[j] = pick(at, first, second);
  }
  return index;
}

// The half-precision scale of block k in halves 4k..4k+3 (bytes 8k..8k+7),
// so the conversion puts each block's scale in the lanes its products take.
template <int kBlockBytes>
constexpr ByteIndex quad_scales(int first, int second) {
  ByteIndex index{};
  for (int lane = 0; lane < 16; ++lane) {
    int k = lane / 4;
    index[2 * lane] = pick(kBlockBytes * k, first, second);
    index[2 * lane + 1] = pick(kBlockBytes * k + 1, first, second);
  }
  return index;
}

VELTO_INLINE __m512i gather_bytes(const ByteIndex& index, __m512i first, __m512i second) {
  return _mm512_permutex2var_epi8(first, _mm512_loadu_si512(index.data()), second);
}

VELTO_INLINE __m512 quad_weight_scales(__m512i halves) { return _mm512_cvtph_ps(_mm512_castsi512_si256(halves)); }

// The weights of a quad as two registers of unsigned bytes (elements 0..15
// and 16..31 of each block) and the blocks' scales spread as the lanes go.
// The loads stay inside the quad's own bytes.
struct Q4_0Quad {
  static constexpr int kBytes = 18;
  static constexpr int kBiasShift = 3;  // 8: the activations' sums times 8 is the bias
  static VELTO_INLINE void unpack(const uint8_t* b, __m512i& low, __m512i& high, __m512& d) {
    static constexpr ByteIndex kNibbles = quad_bytes<kBytes, true>(0, 0, 8);
    static constexpr ByteIndex kScales = quad_scales<kBytes>(0, 8);
    __m512i first = _mm512_loadu_si512(b), second = _mm512_loadu_si512(b + 8);  // bytes 0..63, 8..71
    __m512i packed = gather_bytes(kNibbles, first, second);
    const __m512i mask = _mm512_set1_epi8(0x0F);
    low = _mm512_and_si512(packed, mask);
    high = _mm512_and_si512(_mm512_srli_epi16(packed, 4), mask);
    d = quad_weight_scales(gather_bytes(kScales, first, second));
  }
};

struct Q8_0Quad {
  static constexpr int kBytes = 34;
  static constexpr int kBiasShift = 7;  // 128
  static VELTO_INLINE void unpack(const uint8_t* b, __m512i& low, __m512i& high, __m512& d) {
    static constexpr ByteIndex kLow = quad_bytes<kBytes, false>(0, 0, 64);
    static constexpr ByteIndex kHigh = quad_bytes<kBytes, false>(1, 8, 72);
    static constexpr ByteIndex kScales = quad_scales<kBytes>(0, 64);
    __m512i a = _mm512_loadu_si512(b), c = _mm512_loadu_si512(b + 64);       // bytes 0..63, 64..127
    __m512i e = _mm512_loadu_si512(b + 8), f = _mm512_loadu_si512(b + 72);   // bytes 8..71, 72..135
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    low = _mm512_xor_si512(gather_bytes(kLow, a, c), flip);
    high = _mm512_xor_si512(gather_bytes(kHigh, e, f), flip);
    d = quad_weight_scales(gather_bytes(kScales, a, c));
  }
};

template <class Pair> struct QuadOf;
template <> struct QuadOf<Q4_0> { using type = Q4_0Quad; };
template <> struct QuadOf<Q8_0> { using type = Q8_0Quad; };

// R rows against T tokens: the quads, then the blocks left over in pairs.
template <class F, int R, int T>
VELTO_INLINE void rows_32(const uint8_t* w, size_t row_bytes, const Quad* quads, int64_t quad_count,
                          const Q8Block* x, int64_t x_stride, int64_t blocks, float* out, int64_t out_stride) {
  using QuadF = typename QuadOf<F>::type;
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  for (int64_t q = 0; q < quad_count; ++q) {
    __m512i corrections[T];
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) {
      corrections[t] = load(quads[t * quad_count + q].corrections);
    }
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      __m512i low, high;
      __m512 dw;
      QuadF::unpack(w + r * row_bytes + q * 4 * F::kBytes, low, high, dw);
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        const Quad& a = quads[t * quad_count + q];
        __m512i sums = _mm512_dpbusd_epi32(corrections[t], low, load(a.low));
        sums = _mm512_dpbusd_epi32(sums, high, load(a.high));
        acc[r][t] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), dw), _mm512_load_ps(a.d), acc[r][t]);
      }
    }
  }
  int64_t i = quad_count * 4;
  for (; i + 2 <= blocks; i += 2) step_32<F, R, T, true>(w, row_bytes, x, x_stride, i, acc);
  if (i < blocks) step_32<F, R, T, false>(w, row_bytes, x, x_stride, i, acc);
  VELTO_UNROLL
  for (int r = 0; r < R; ++r) {
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) out[t * out_stride + r] = _mm512_reduce_add_ps(acc[r][t]);
  }
}

template <class F, int R, int T>
void tile_32_rows(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride, int64_t n,
                  float* out, int64_t out_stride) {
  int64_t blocks = n / 32, quad_count = blocks / 4;
  thread_local std::vector<Quad> buffer;
  if (static_cast<int64_t>(buffer.size()) < T * quad_count) buffer.resize(T * quad_count);
  for (int t = 0; t < T; ++t) {
    make_quads(x + t * x_stride, quad_count, buffer.data() + t * quad_count, QuadOf<F>::type::kBiasShift);
  }
  int64_t r = 0;
  for (; r + R <= rows; r += R) {
    rows_32<F, R, T>(w + r * row_bytes, row_bytes, buffer.data(), quad_count, x, x_stride, blocks, out + r,
                     out_stride);
  }
  for (; r < rows; ++r) {
    rows_32<F, 1, T>(w + r * row_bytes, row_bytes, buffer.data(), quad_count, x, x_stride, blocks, out + r,
                     out_stride);
  }
}

// One token against Q4_0 rows, one row at a time, reading the weights
// strictly in order with whole-line loads: a quad's 72 bytes always lie in
// two consecutive 64-byte lines, and byte gathers pick it out of them. Loads
// that straddle two lines, as the plain quad unpacking does, halve the speed
// once the weights stream from memory. Rows not on an 8-byte boundary (the
// quad offsets would not stay below 57) take the plain quads.

// The products of quad q of a row with its activations, added to acc.
VELTO_INLINE void quad_q4_0_lines(uintptr_t row, int64_t q, const Quad* quads, __m512& acc) {
  static constexpr ByteIndex kNibbles = quad_bytes<Q4_0Quad::kBytes, true>(0, 0, 64);
  static constexpr ByteIndex kScales = quad_scales<Q4_0Quad::kBytes>(0, 64);
  uintptr_t at = row + static_cast<uintptr_t>(q) * 4 * Q4_0Quad::kBytes;
  const auto* line = reinterpret_cast<const uint8_t*>(at & ~uintptr_t{63});
  __m512i offset = _mm512_set1_epi8(static_cast<char>(at & 63));
  __m512i first = _mm512_load_si512(line), second = _mm512_load_si512(line + 64);
  prefetch_ahead<72>(reinterpret_cast<const void*>(at));
  // The tables are plain byte arrays, not aligned to 64.
  __m512i nibbles = _mm512_add_epi8(_mm512_loadu_si512(kNibbles.data()), offset);
  __m512i scales = _mm512_add_epi8(_mm512_loadu_si512(kScales.data()), offset);
  __m512i packed = _mm512_permutex2var_epi8(first, nibbles, second);
  __m512 dw = quad_weight_scales(_mm512_permutex2var_epi8(first, scales, second));
  const __m512i mask = _mm512_set1_epi8(0x0F);
  __m512i low = _mm512_and_si512(packed, mask), high = high_nibbles(packed);
  const Quad& a = quads[q];
  __m512i sums = _mm512_dpbusd_epi32(load(a.corrections), low, load(a.low));
  sums = _mm512_dpbusd_epi32(sums, high, load(a.high));
  acc = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), dw), _mm512_load_ps(a.d), acc);
}

// Units 0..count of one row into two sums, so consecutive units do not wait
// on each other's multiply-add.
template <class Unit>
VELTO_INLINE void two_sums(int64_t count, __m512& even, __m512& odd, Unit unit) {
  int64_t u = 0;
  for (; u + 2 <= count; u += 2) {
    unit(u, even);
    unit(u + 1, odd);
  }
  if (u < count) unit(u, even);
}

VELTO_INLINE float row_q4_0_lines(const uint8_t* row, const Quad* quads, int64_t quad_count, const Q8Block* x,
                                  int64_t blocks) {
  __m512 even[1][1] = {{_mm512_setzero_ps()}}, odd[1][1] = {{_mm512_setzero_ps()}};
  auto start = reinterpret_cast<uintptr_t>(row);
  two_sums(quad_count, even[0][0], odd[0][0], [&](int64_t q, __m512& acc) { quad_q4_0_lines(start, q, quads, acc); });
  int64_t i = quad_count * 4;
  for (; i + 2 <= blocks; i += 2) step_32<Q4_0, 1, 1, true>(row, 0, x, 0, i, even);
  if (i < blocks) step_32<Q4_0, 1, 1, false>(row, 0, x, 0, i, even);
  return _mm512_reduce_add_ps(_mm512_add_ps(even[0][0], odd[0][0]));
}

void tile_q4_0_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride,
                         int64_t n, float* out, int64_t out_stride) {
  int64_t blocks = n / 32, quad_count = blocks / 4;
  thread_local std::vector<Quad> buffer;
  if (static_cast<int64_t>(buffer.size()) < quad_count) buffer.resize(quad_count);
  make_quads(x, quad_count, buffer.data(), Q4_0Quad::kBiasShift);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* row = w + r * row_bytes;
    if (reinterpret_cast<uintptr_t>(row) % 8 == 0) {
      out[r] = row_q4_0_lines(row, buffer.data(), quad_count, x, blocks);
    } else {
      rows_32<Q4_0, 1, 1>(row, row_bytes, buffer.data(), quad_count, x, x_stride, blocks, out + r, out_stride);
    }
  }
}

// One row and one token (attention's keys, rows a tile leaves over): the
// pairs straight from the activation blocks, nothing rearranged.
template <class F>
float single_dot_32(const void* row, const Q8Block* x, int64_t n) {
  __m512 acc[1][1] = {{_mm512_setzero_ps()}};
  const auto* w = static_cast<const uint8_t*>(row);
  int64_t blocks = n / 32, i = 0;
  for (; i + 2 <= blocks; i += 2) step_32<F, 1, 1, true>(w, 0, x, 0, i, acc);
  if (i < blocks) step_32<F, 1, 1, false>(w, 0, x, 0, i, acc);
  return _mm512_reduce_add_ps(acc[0][0]);
}

// One token against Q8_0 rows, one row at a time, in whole lines like Q4_0:
// a pair of blocks (68 bytes) starts 4k bytes into a line (k < 16) when the
// row starts on a 4-byte boundary, so it always lies in two consecutive
// lines. The token's blocks are laid out in pairs beforehand, with each
// lane's bias sum ready-made, in 136 bytes a pair: a long row's pairs must
// stay in the first-level cache beside the weight lines asked for ahead
// (with the scales spread over lanes as well, a pair took 192 bytes, and
// rows of 8,192 columns streamed a fifth slower than rows of 2,048).
struct alignas(64) Line {
  int8_t bytes[64];
};

struct Q8Pairs {
  const Line* x;            // pair p's blocks 2p and 2p + 1
  const Line* corrections;  // -128 times the sum of the four bytes each lane of pair p multiplies
  const float* d;           // their scales at 2p and 2p + 1
};

// d[0] in lanes 0..7, d[1] in lanes 8..15.
VELTO_INLINE __m512 spread_two(const float* d) {
  __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(d)));
  return spread_pair(_mm512_castps128_ps512(two), 0);
}

Q8Pairs make_q8_pairs(const Q8Block* x, int64_t count) {
  thread_local std::vector<Line> buffer;
  size_t lines = 2 * static_cast<size_t>(count) + (static_cast<size_t>(count) * 2 * sizeof(float) + 63) / 64;
  if (buffer.size() < lines) buffer.resize(lines);
  Line* corrections = buffer.data() + count;
  auto* d = reinterpret_cast<float*>(buffer.data() + 2 * count);
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
  for (int64_t p = 0; p < count; ++p) {
    __m512i xs = pair_activations<true>(x + 2 * p);
    _mm512_store_si512(buffer[p].bytes, xs);
    // 0x80 read unsigned is 128: the products' bias, taken off from the start.
    _mm512_store_si512(corrections[p].bytes,
                       _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_dpbusd_epi32(_mm512_setzero_si512(), bias, xs)));
    d[2 * p] = x[2 * p].d;
    d[2 * p + 1] = x[2 * p + 1].d;
  }
  return {buffer.data(), corrections, d};
}

// Block k (0, 1) of a pair: its 32 bytes, then its scale's two bytes in halves 8k..8k+7.
constexpr ByteIndex pair_bytes() {
  ByteIndex index{};
  for (int j = 0; j < 64; ++j) index[j] = static_cast<uint8_t>(34 * (j / 32) + 2 + j % 32);
  return index;
}
constexpr ByteIndex pair_scales() {
  ByteIndex index{};
  for (int half = 0; half < 32; ++half) {
    index[2 * half] = static_cast<uint8_t>(34 * (half / 8));
    index[2 * half + 1] = static_cast<uint8_t>(34 * (half / 8) + 1);
  }
  return index;
}

VELTO_INLINE void pair_q8_0_lines(uintptr_t row, int64_t p, Q8Pairs pairs, __m512& acc) {
  static constexpr ByteIndex kBytes = pair_bytes();
  static constexpr ByteIndex kScales = pair_scales();
  uintptr_t at = row + static_cast<uintptr_t>(p) * 2 * Q8_0::kBytes;
  const auto* line = reinterpret_cast<const uint8_t*>(at & ~uintptr_t{63});
  __m512i offset = _mm512_set1_epi8(static_cast<char>(at & 63));
  __m512i first = _mm512_load_si512(line), second = _mm512_load_si512(line + 64);
  prefetch_ahead<2 * Q8_0::kBytes>(reinterpret_cast<const void*>(at));
  __m512i bytes = _mm512_add_epi8(_mm512_loadu_si512(kBytes.data()), offset);
  __m512i scales = _mm512_add_epi8(_mm512_loadu_si512(kScales.data()), offset);
  __m512i weights = _mm512_xor_si512(_mm512_permutex2var_epi8(first, bytes, second),
                                     _mm512_set1_epi8(static_cast<char>(0x80)));
  __m512 dw = _mm512_cvtph_ps(_mm512_castsi512_si256(_mm512_permutex2var_epi8(first, scales, second)));
  __m512i sums = _mm512_dpbusd_epi32(load(pairs.corrections[p].bytes), weights, load(pairs.x[p].bytes));
  acc = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), dw), spread_two(pairs.d + 2 * p), acc);
}

VELTO_INLINE float row_q8_0_lines(const uint8_t* row, Q8Pairs pairs, int64_t pair_count, const Q8Block* x,
                                  int64_t blocks) {
  __m512 even[1][1] = {{_mm512_setzero_ps()}}, odd[1][1] = {{_mm512_setzero_ps()}};
  auto start = reinterpret_cast<uintptr_t>(row);
  two_sums(pair_count, even[0][0], odd[0][0], [&](int64_t p, __m512& acc) { pair_q8_0_lines(start, p, pairs, acc); });
  if (blocks % 2 != 0) step_32<Q8_0, 1, 1, false>(row, 0, x, 0, blocks - 1, even);
  return _mm512_reduce_add_ps(_mm512_add_ps(even[0][0], odd[0][0]));
}

void tile_q8_0_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t blocks = n / 32, pair_count = blocks / 2;
  Q8Pairs pairs = make_q8_pairs(x, pair_count);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* row = w + r * row_bytes;
    if (reinterpret_cast<uintptr_t>(row) % 4 == 0) {
      out[r] = row_q8_0_lines(row, pairs, pair_count, x, blocks);
    } else {
      out[r] = single_dot_32<Q8_0>(row, x, n);
    }
  }
}

// Q4_K: super-blocks of 256 elements (eight sub-blocks of 32, each with a
// 6-bit scale and minimum): half-precision d and dmin, 12 bytes of scales
// and minimums, then 128 bytes of nibbles where bytes 32j..32j+31 hold
// sub-block 2j in their low nibbles and 2j+1 in their high ones. Element e of
// sub-block k is d * scale_k * q_e - dmin * min_k.
constexpr int kQ4KBytes = 144;

// The eight 6-bit scales then the eight 6-bit minimums of a super-block,
// as bytes: the first four of each sit in the low six bits of bytes 0..3
// and 4..7, the last four in the nibbles of bytes 8..11 with their top two
// bits in the spare high bits of bytes 0..7.
VELTO_INLINE __m128i q4_k_scales_and_mins(const uint8_t* packed) {
  uint32_t words[3];
  std::memcpy(words, packed, 12);
  constexpr uint32_t kLow6 = 0x3F3F3F3F, kLow4 = 0x0F0F0F0F, kLow2 = 0x03030303;
  uint32_t scales_low = words[0] & kLow6;
  uint32_t scales_high = (words[2] & kLow4) | (((words[0] >> 6) & kLow2) << 4);
  uint32_t mins_low = words[1] & kLow6;
  uint32_t mins_high = ((words[2] >> 4) & kLow4) | (((words[1] >> 6) & kLow2) << 4);
  return _mm_set_epi32(static_cast<int>(mins_high), static_cast<int>(mins_low), static_cast<int>(scales_high),
                       static_cast<int>(scales_low));
}

template <int R, int T>
VELTO_INLINE void rows_q4_k(const uint8_t* w, size_t row_bytes, const Q8Block* x, int64_t x_stride, int64_t n,
                            float* out, int64_t out_stride) {
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  const __m512i ones = _mm512_set1_epi8(1);
  const __m512i low_mask = _mm512_set1_epi8(0x0F);
  for (int64_t s = 0; s < n / 256; ++s) {
    // Per row: d * scale_k in lanes 0..7 and dmin * min_k in lanes 8..15.
    __m512 scales_mins[R];
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      const uint8_t* b = w + r * row_bytes + s * kQ4KBytes;
      __m512 values = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(q4_k_scales_and_mins(b + 4)));
      __m128 d_dmin = _mm_cvtph_ps(_mm_cvtsi32_si128(static_cast<int>(load_u16(b) | (load_u16(b + 2) << 16))));
      scales_mins[r] = _mm512_mul_ps(values, spread_pair(_mm512_castps128_ps512(d_dmin), 0));
    }
    VELTO_UNROLL
    for (int j = 0; j < 4; ++j) {
      __m512i xs[T];
      __m512 dx[T], sum_x[T];
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        const Q8Block* a = x + t * x_stride + s * 8 + 2 * j;
        xs[t] = pair_activations<true>(a);
        dx[t] = pair_activation_scales<true>(a);
        sum_x[t] = _mm512_cvtepi32_ps(_mm512_dpbusd_epi32(_mm512_setzero_si512(), ones, xs[t]));
      }
      VELTO_UNROLL
      for (int r = 0; r < R; ++r) {
        const uint8_t* q = w + r * row_bytes + s * kQ4KBytes + 16 + 32 * j;
        __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(raw), _mm256_srli_epi16(raw, 4), 1);
        __m512i weights = _mm512_and_si512(both, low_mask);
        __m512 scale = spread_pair(scales_mins[r], 2 * j), min = spread_pair(scales_mins[r], 8 + 2 * j);
        VELTO_UNROLL
        for (int t = 0; t < T; ++t) {
          __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), weights, xs[t]);
          __m512 v = _mm512_mul_ps(_mm512_cvtepi32_ps(sums), scale);
          v = _mm512_fnmadd_ps(sum_x[t], min, v);
          acc[r][t] = _mm512_fmadd_ps(v, dx[t], acc[r][t]);
        }
      }
    }
  }
  VELTO_UNROLL
  for (int r = 0; r < R; ++r) {
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) out[t * out_stride + r] = _mm512_reduce_add_ps(acc[r][t]);
  }
}

// One token against Q4_K rows, one row at a time. The token's blocks are
// first laid out per super-block in the order a row's nibbles unpack to
// (64 bytes of nibbles hold sub-blocks 0 and 2 in their low halves, 1 and 3
// in their high ones), beside their scales and, for the minimum terms, their
// scales times their sums.
struct alignas(64) Q4KToken {
  int8_t x[4][64];  // sub-blocks (0, 2), (1, 3), (4, 6), (5, 7), two to a register
  float d[16];      // sub-block k's scale in lane k, times its sum in lane 8 + k
};

void make_q4_k_tokens(const Q8Block* x, int64_t count, Q4KToken* out) {
  static constexpr int kOrder[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
  for (int64_t s = 0; s < count; ++s) {
    const Q8Block* b = x + 8 * s;
    for (int k = 0; k < 4; ++k) {
      std::memcpy(out[s].x[k], b[kOrder[k][0]].q, 32);
      std::memcpy(out[s].x[k] + 32, b[kOrder[k][1]].q, 32);
    }
    for (int k = 0; k < 8; ++k) {
      out[s].d[k] = b[k].d;
      out[s].d[8 + k] = b[k].d * static_cast<float>(b[k].half_sum[0] + b[k].half_sum[1]);
    }
  }
}

// Two super-blocks' first 16 bytes (d, dmin, the packed scales and minimums)
// as d * scale_k in lanes 0..7 and dmin * min_k in lanes 8..15 of f0 and f1,
// unpacked together in the two halves of 256-bit registers (the same bit
// layout q4_k_scales_and_mins reads).
VELTO_INLINE void q4_k_factor_pair(const uint8_t* first, const uint8_t* second, __m512& f0, __m512& f1) {
  __m256i header = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
  __m256i words = _mm256_srlv_epi32(_mm256_shuffle_epi32(header, 0xED), _mm256_setr_epi32(0, 0, 0, 4, 0, 0, 0, 4));
  __m256i tops = _mm256_shuffle_epi32(header, 0xA5);
  __m256i low = _mm256_and_si256(words, _mm256_setr_epi32(0x3F3F3F3F, 0x0F0F0F0F, 0x3F3F3F3F, 0x0F0F0F0F,
                                                          0x3F3F3F3F, 0x0F0F0F0F, 0x3F3F3F3F, 0x0F0F0F0F));
  __m256i high = _mm256_and_si256(_mm256_srli_epi32(tops, 2),
                                  _mm256_setr_epi32(0, 0x30303030, 0, 0x30303030, 0, 0x30303030, 0, 0x30303030));
  __m256i bytes = _mm256_or_si256(low, high);
  // d and dmin of both: the first words of the two headers.
  __m256i first_words = _mm256_permutevar8x32_epi32(header, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  __m128i scales = _mm256_castsi256_si128(first_words);
  __m512 d = _mm512_castps128_ps512(_mm_cvtph_ps(scales));
  f0 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_castsi256_si128(bytes))), spread_pair(d, 0));
  f1 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm256_extracti128_si256(bytes, 1))), spread_pair(d, 2));
}

// The products of the super-block at b with its part of the token, given its
// factors f as q4_k_factor_pair lays them out.
VELTO_INLINE void q4_k_products(const uint8_t* b, const Q4KToken& t, __m512 f, __m512& even, __m512& odd,
                                __m512& mins) {
  const __m512i mask = _mm512_set1_epi8(0x0F);
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2);
  // d * scale_k * dx_k in lanes 0..7, dmin * min_k * dx_k * sum_k in lanes 8..15.
  f = _mm512_mul_ps(f, _mm512_load_ps(t.d));
  mins = _mm512_mask_add_ps(mins, 0xFF00, mins, f);
  __m512i first = _mm512_loadu_si512(b + 16), second = _mm512_loadu_si512(b + 80);
  __m512i nibbles[4] = {_mm512_and_si512(first, mask), high_nibbles(first), _mm512_and_si512(second, mask),
                        high_nibbles(second)};
  VELTO_UNROLL
  for (int k = 0; k < 4; ++k) {
    // Register k holds sub-blocks (0, 2), (1, 3), (4, 6), (5, 7): the first is k + k / 2 * 2.
    __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), nibbles[k], load(t.x[k]));
    __m512 scale = _mm512_permutexvar_ps(_mm512_add_epi32(spread, _mm512_set1_epi32(k + k / 2 * 2)), f);
    __m512& acc = k % 2 == 0 ? even : odd;
    acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), scale, acc);
  }
}

VELTO_INLINE float row_q4_k_one_token(const uint8_t* row, const Q4KToken* token, int64_t count) {
  // Two sums for the products, so they do not all wait on one multiply-add.
  __m512 even = _mm512_setzero_ps(), odd = _mm512_setzero_ps(), mins = _mm512_setzero_ps();
  int64_t s = 0;
  // Super-blocks in pairs, so their headers unpack together.
  for (; s + 2 <= count; s += 2) {
    const uint8_t* b = row + s * kQ4KBytes;
    prefetch_ahead<2 * kQ4KBytes>(b);
    __m512 f0, f1;
    q4_k_factor_pair(b, b + kQ4KBytes, f0, f1);
    q4_k_products(b, token[s], f0, even, odd, mins);
    q4_k_products(b + kQ4KBytes, token[s + 1], f1, even, odd, mins);
  }
  if (s < count) {
    const uint8_t* b = row + s * kQ4KBytes;
    prefetch_ahead<kQ4KBytes>(b);
    // The last of an odd count unpacks its header beside itself.
    __m512 f, unused;
    q4_k_factor_pair(b, b, f, unused);
    q4_k_products(b, token[s], f, even, odd, mins);
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(even, odd)) - _mm512_reduce_add_ps(mins);
}

void tile_q4_k_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t count = n / 256;
  thread_local std::vector<Q4KToken> buffer;
  if (static_cast<int64_t>(buffer.size()) < count) buffer.resize(count);
  make_q4_k_tokens(x, count, buffer.data());
  for (int64_t r = 0; r < rows; ++r) out[r] = row_q4_k_one_token(w + r * row_bytes, buffer.data(), count);
}

template <int R, int T>
void tile_q4_k_rows(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride, int64_t n,
                    float* out, int64_t out_stride) {
  int64_t r = 0;
  for (; r + R <= rows; r += R) rows_q4_k<R, T>(w + r * row_bytes, row_bytes, x, x_stride, n, out + r, out_stride);
  for (; r < rows; ++r) rows_q4_k<1, T>(w + r * row_bytes, row_bytes, x, x_stride, n, out + r, out_stride);
}

// Q6_K: super-blocks of 256 elements in two halves of 128: 128 bytes of low
// nibbles, 64 bytes of high bit pairs, sixteen signed 8-bit scales (one per
// 16 elements) and a half-precision d. In half h, low-nibble byte l (0..63)
// and high-bit byte l % 32 give element l (l < 32) or l + 32 (l >= 32)
// through the low nibble and bits 0..1 / 2..3 of the high byte, and elements
// 64 on through the high nibble and bits 4..5 / 6..7. Weights are 0..63 with
// a bias of 32.
constexpr int kQ6KBytes = 210;

// The 6-bit weights of half h as two registers of unsigned bytes: elements
// 0..63 (two activation blocks, one per 256-bit half) and 64..127.
VELTO_INLINE void q6_k_half_weights(const uint8_t* b, int h, __m512i& first, __m512i& second) {
  __m512i low = _mm512_loadu_si512(b + 64 * h);
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 128 + 32 * h));
  // Bit pairs 0..1 and 4..5 of each byte feed the first 32 elements of each
  // register, pairs 2..3 and 6..7 the next 32: shifted down two, they line up.
  __m512i bits = _mm512_inserti64x4(_mm512_castsi256_si512(high), _mm256_srli_epi16(high, 2), 1);
  const __m512i nibble = _mm512_set1_epi8(0x0F), pair = _mm512_set1_epi8(0x30);
  constexpr int kAOrBAndC = 0xF8;  // a | (b & c), for the arguments a, b, c in order
  first = _mm512_ternarylogic_epi32(_mm512_and_si512(_mm512_slli_epi16(bits, 4), pair), low, nibble, kAOrBAndC);
  second = _mm512_ternarylogic_epi32(_mm512_and_si512(bits, pair), _mm512_srli_epi16(low, 4), nibble, kAOrBAndC);
}

template <int R, int T>
VELTO_INLINE void rows_q6_k(const uint8_t* w, size_t row_bytes, const Q8Block* x, int64_t x_stride, int64_t n,
                            float* out, int64_t out_stride) {
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  const __m512i bias = _mm512_set1_epi8(32);
  // Register k's lane l multiplies scale 4k + l / 4.
  const __m512i spread_first = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  for (int64_t s = 0; s < n / 256; ++s) {
    __m512 scales[R];
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      const uint8_t* b = w + r * row_bytes + s * kQ6KBytes;
      __m512i small = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 192)));
      scales[r] = _mm512_mul_ps(_mm512_cvtepi32_ps(small), _mm512_set1_ps(_cvtsh_ss(load_u16(b + 208))));
    }
    VELTO_UNROLL
    for (int h = 0; h < 2; ++h) {
      // Activation blocks 4h..4h+3 of the super-block, two to a register.
      __m512i xs[T][2], corrections[T][2];
      __m512 dx[T][2];
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        VELTO_UNROLL
        for (int k = 0; k < 2; ++k) {
          const Q8Block* a = x + t * x_stride + s * 8 + 4 * h + 2 * k;
          xs[t][k] = pair_activations<true>(a);
          dx[t][k] = pair_activation_scales<true>(a);
          corrections[t][k] =
              _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_dpbusd_epi32(_mm512_setzero_si512(), bias, xs[t][k]));
        }
      }
      VELTO_UNROLL
      for (int r = 0; r < R; ++r) {
        __m512i weights[2];
        q6_k_half_weights(w + r * row_bytes + s * kQ6KBytes, h, weights[0], weights[1]);
        VELTO_UNROLL
        for (int k = 0; k < 2; ++k) {
          __m512i index = _mm512_add_epi32(spread_first, _mm512_set1_epi32(8 * h + 4 * k));
          __m512 scale = _mm512_permutexvar_ps(index, scales[r]);
          VELTO_UNROLL
          for (int t = 0; t < T; ++t) {
            __m512i sums = _mm512_dpbusd_epi32(corrections[t][k], weights[k], xs[t][k]);
            acc[r][t] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(sums), scale), dx[t][k], acc[r][t]);
          }
        }
      }
    }
  }
  VELTO_UNROLL
  for (int r = 0; r < R; ++r) {
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) out[t * out_stride + r] = _mm512_reduce_add_ps(acc[r][t]);
  }
}

// One token against Q6_K rows, one row at a time. The token's blocks are
// first copied per super-block into the registers the weights pair with,
// with the bias correction of each lane (-32 times the sum of its four
// activations) and the activation scale of each 16-element scale group.
struct alignas(64) Q6KToken {
  int8_t x[4][64];               // activation blocks 0..7 of the super-block, two to a register
  int32_t corrections[4][16];    // -32 * the sum of the four bytes each lane of x multiplies
  float d[16];                   // the activation scale of scale group k
};

void make_q6_k_tokens(const Q8Block* x, int64_t count, Q6KToken* out) {
  const __m512i bias = _mm512_set1_epi8(32);
  for (int64_t s = 0; s < count; ++s) {
    const Q8Block* b = x + 8 * s;
    for (int k = 0; k < 8; ++k) {
      std::memcpy(out[s].x[k / 2] + 32 * (k % 2), b[k].q, 32);
      out[s].d[2 * k] = out[s].d[2 * k + 1] = b[k].d;
    }
    for (int k = 0; k < 4; ++k) {
      __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), bias, load(out[s].x[k]));
      _mm512_store_si512(out[s].corrections[k], _mm512_sub_epi32(_mm512_setzero_si512(), sums));
    }
  }
}

VELTO_INLINE float row_q6_k_one_token(const uint8_t* row, const Q6KToken* token, int64_t count) {
  __m512 even = _mm512_setzero_ps(), odd = _mm512_setzero_ps();
  // Register k's lane l multiplies scale 4k + l / 4.
  const __m512i spread_first = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  for (int64_t s = 0; s < count; ++s) {
    const uint8_t* b = row + s * kQ6KBytes;
    const Q6KToken& t = token[s];
    prefetch_ahead<kQ6KBytes>(b);
    __m512i small = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 192)));
    __m512 scales = _mm512_mul_ps(_mm512_cvtepi32_ps(small), _mm512_set1_ps(_cvtsh_ss(load_u16(b + 208))));
    __m512 f = _mm512_mul_ps(scales, _mm512_load_ps(t.d));
    VELTO_UNROLL
    for (int h = 0; h < 2; ++h) {
      __m512i weights[2];
      q6_k_half_weights(b, h, weights[0], weights[1]);
      VELTO_UNROLL
      for (int k = 0; k < 2; ++k) {
        // Register 2h + k holds elements 64k.. of half h: activation blocks 4h + 2k and 4h + 2k + 1.
        __m512i sums = _mm512_dpbusd_epi32(load(t.corrections[2 * h + k]), weights[k], load(t.x[2 * h + k]));
        __m512 scale = _mm512_permutexvar_ps(_mm512_add_epi32(spread_first, _mm512_set1_epi32(8 * h + 4 * k)), f);
        __m512& acc = k == 0 ? even : odd;
        acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), scale, acc);
      }
    }
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(even, odd));
}

void tile_q6_k_one_token(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t, int64_t n,
                         float* out, int64_t) {
  int64_t count = n / 256;
  thread_local std::vector<Q6KToken> buffer;
  if (static_cast<int64_t>(buffer.size()) < count) buffer.resize(count);
  make_q6_k_tokens(x, count, buffer.data());
  for (int64_t r = 0; r < rows; ++r) out[r] = row_q6_k_one_token(w + r * row_bytes, buffer.data(), count);
}

template <int R, int T>
void tile_q6_k_rows(const uint8_t* w, size_t row_bytes, int64_t rows, const Q8Block* x, int64_t x_stride, int64_t n,
                    float* out, int64_t out_stride) {
  int64_t r = 0;
  for (; r + R <= rows; r += R) rows_q6_k<R, T>(w + r * row_bytes, row_bytes, x, x_stride, n, out + r, out_stride);
  for (; r < rows; ++r) rows_q6_k<1, T>(w + r * row_bytes, row_bytes, x, x_stride, n, out + r, out_stride);
}

float single_dot_q4_k(const void* row, const Q8Block* x, int64_t n) {
  float out;
  rows_q4_k<1, 1>(static_cast<const uint8_t*>(row), 0, x, 0, n, &out, 0);
  return out;
}

float single_dot_q6_k(const void* row, const Q8Block* x, int64_t n) {
  float out;
  rows_q6_k<1, 1>(static_cast<const uint8_t*>(row), 0, x, 0, n, &out, 0);
  return out;
}

// Tile shapes: two rows against four tokens for prompts. While generating,
// every row goes on its own, so the weights are read strictly in order
// (reading several rows side by side measured two to three times slower once
// the weights come from memory rather than cache): Q4_0 rows in whole lines,
// Q8_0 rows in pairs of blocks, Q4_K and Q6_K rows against the rearranged token.
constexpr int kPromptRows = 2, kPromptTokens = 4;

}  // namespace

QuantDot avx512_quant_dot(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0: return single_dot_32<Q4_0>;
    case TensorType::kQ8_0: return single_dot_32<Q8_0>;
    case TensorType::kQ4_K: return single_dot_q4_k;
    case TensorType::kQ6_K: return single_dot_q6_k;
    default: return nullptr;
  }
}

QuantTile avx512_quant_tile(uint32_t type, int64_t tokens) {
  bool prompt = tokens >= kPromptTokens;
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0:
      return prompt ? QuantTile{tile_32_rows<Q4_0, kPromptRows, kPromptTokens>, kPromptTokens}
                    : QuantTile{tile_q4_0_one_token, 1};
    case TensorType::kQ8_0:
      return prompt ? QuantTile{tile_32_rows<Q8_0, kPromptRows, kPromptTokens>, kPromptTokens}
                    : QuantTile{tile_q8_0_one_token, 1};
    case TensorType::kQ4_K:
      return prompt ? QuantTile{tile_q4_k_rows<kPromptRows, kPromptTokens>, kPromptTokens}
                    : QuantTile{tile_q4_k_one_token, 1};
    case TensorType::kQ6_K: return prompt ? QuantTile{} : QuantTile{tile_q6_k_one_token, 1};
    default: return {};
  }
}

}  // namespace velto::engine_server

#else  // built without the flags (another processor family): no AVX-512 kernels

namespace velto::engine_server {
QuantDot avx512_quant_dot(uint32_t) { return nullptr; }
QuantTile avx512_quant_tile(uint32_t, int64_t) { return {}; }
}  // namespace velto::engine_server

#endif
