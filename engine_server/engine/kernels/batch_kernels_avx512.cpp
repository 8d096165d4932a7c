// AVX-512 VNNI batch kernels for prompts: Q4_0, Q8_0, Q4_K and Q6_K weights
// against 8-bit activation blocks, compiled with the same flags as
// kernels_avx512.cpp and used only once kernels() has checked the processor.
//
// Both sides are laid out in groups of sixteen 32-element blocks, one block
// per 32-bit lane: register k of a group holds elements 4k..4k+3 of each of
// its blocks, so eight VNNI byte products leave each lane with the whole
// integer dot product of its block. One conversion, one multiply and one
// multiply-add (two with an offset) then take sixteen blocks' scales into
// the float sums, where the tiles of the generation path spend that per
// four blocks.
//
// Q4_0 and Q8_0 weights keep their sign: w_e = d * s_e with signed bytes
// s_e (Q4_0: the nibble minus 8). Their tokens go in shifted to unsigned
// bytes q + 128, so a block's byte products come to sum(q * s) +
// 128 * sum(s); each chain of products starts from -128 * sum(s), worked
// out once at repacking, and a block's product is d * dx * sum(q * s) with
// nothing left to subtract.
//
// Q4_K weights are read as w_e = scale * u_e - offset with unsigned nibbles
// u_e (scale d * sc, offset dmin * m). A token block's own scale dx and
// dx * sum(q) stand beside its bytes, so a block's product is
// scale * dx * sum(u * q) - offset * dx * sum(q). Q6_K has a scale per half
// block (u the six-bit value, offset 32 * d * sc): its groups carry two
// scales and offsets, and a token the sums of its halves.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <type_traits>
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
#define VELTO_UNROLL _Pragma("GCC unroll 16")

constexpr int kGroupBlocks = 16;

// Sixteen blocks of one row or token. For weights `scale` and `offset` are
// the blocks' scale and offset; for a token, dx and dx * sum(q).
struct alignas(64) Group {
  uint8_t q[8][64];
  float scale[16];
  float offset[16];
};
static_assert(sizeof(Group) == 640);

// Sixteen blocks of signed weights or of shifted token bytes. For weights
// `start` is where each block's chain of products begins (-128 times the
// sum of its bytes); tokens leave it zero.
struct alignas(64) SignedGroup {
  uint8_t q[8][64];
  float scale[16];
  int32_t start[16];
};
static_assert(sizeof(SignedGroup) == 640);

// Q6_K's blocks have a scale for each half (sixteen elements). Its weights
// carry both halves' scales and offsets; a token carries dx in both scales
// and dx times the sum of each half in the offsets.
struct alignas(64) HalvesGroup {
  uint8_t q[8][64];
  float scale[2][16];
  float offset[2][16];
};
static_assert(sizeof(HalvesGroup) == 768);

int64_t group_count(int64_t cols) { return (cols / 32 + kGroupBlocks - 1) / kGroupBlocks; }
template <class G>
size_t packed_bytes(int64_t cols) {
  return static_cast<size_t>(group_count(cols)) * sizeof(G);
}

// The lanes of a group that hold one of the row's `blocks` blocks.
VELTO_INLINE __mmask16 lanes_in_use(int64_t blocks, int64_t group) {
  int64_t used = std::min<int64_t>(kGroupBlocks, blocks - group * kGroupBlocks);
  return static_cast<__mmask16>((1u << used) - 1);
}

VELTO_INLINE __m512i lane_offsets(int stride, int add) {
  return _mm512_add_epi32(_mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(stride)),
                          _mm512_set1_epi32(add));
}

// The 32-bit words at base + index[lane] for the lanes in use, zeros elsewhere.
VELTO_INLINE __m512i gather(__mmask16 lanes, __m512i index, const uint8_t* base) {
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, base, 1);
}

VELTO_INLINE float half(const uint8_t* p) { return _cvtsh_ss(static_cast<uint16_t>(p[0] | p[1] << 8)); }

template <class G>
void zero_groups(G* out, int64_t count) {
  std::memset(static_cast<void*>(out), 0, count * sizeof(G));
}

// Sixteen blocks unpacked in element order (one row of eight 32-bit words
// per block) into the group's registers by three exchanges of a register
// bit with a lane bit. The exchanges leave block b in lane
// (b0 b3 b2 b1) of its bits, so the caller stores block b at row
// unpacked_row(b) for it to land in lane b.
struct Unpacked {
  alignas(64) uint32_t words[16][8];
};

constexpr int unpacked_row(int b) { return (b & 7) << 1 | b >> 3; }

template <int kBit, int N>
VELTO_INLINE void exchange(__m512i (&z)[N]) {
  constexpr int m = 1 << kBit;
  alignas(64) static constexpr auto kIndex = [] {
    std::array<std::array<int32_t, 16>, 2> index{};
    for (int lane = 0; lane < 16; ++lane) {
      int from_second = (lane >> kBit) & 1;
      index[0][lane] = 16 * from_second + (lane & ~m);
      index[1][lane] = 16 * from_second + (lane | m);
    }
    return index;
  }();
  const __m512i first = _mm512_loadu_si512(kIndex[0].data()), second = _mm512_loadu_si512(kIndex[1].data());
  VELTO_UNROLL
  for (int r = 0; r < N; ++r) {
    if (r & m) continue;
    __m512i low = _mm512_permutex2var_epi32(z[r], first, z[r | m]);
    __m512i high = _mm512_permutex2var_epi32(z[r], second, z[r | m]);
    z[r] = low;
    z[r | m] = high;
  }
}

VELTO_INLINE void store_transposed(const Unpacked& unpacked, uint8_t (&q)[8][64]) {
  __m512i z[8];
  VELTO_UNROLL
  for (int j = 0; j < 8; ++j) z[j] = _mm512_loadu_si512(unpacked.words[2 * j]);
  exchange<2, 8>(z);
  exchange<1, 8>(z);
  exchange<0, 8>(z);
  VELTO_UNROLL
  for (int k = 0; k < 8; ++k) _mm512_storeu_si512(q[k], z[k]);
}

// How far ahead of the group being repacked its row is asked for.
constexpr int kPrefetchBytes = 2048;

// Q4_0 and Q8_0: blocks of 32 behind a half-precision scale (Q4_0: sixteen
// bytes of nibbles, elements 0..15 low and 16..31 high; Q8_0: 32 signed bytes).
template <int kBlockBytes, bool kNibbles>
void repack_signed_row(const uint8_t* row, int64_t blocks, SignedGroup* out) {
  const __m128i low_nibbles = _mm_set1_epi8(0x0F), eight = _mm_set1_epi8(8);
  const __m512i ones = _mm512_set1_epi8(1);
  Unpacked unpacked;
  for (int64_t g = 0; g * kGroupBlocks < blocks; ++g) {
    const uint8_t* base = row + g * kGroupBlocks * kBlockBytes;
    int used = static_cast<int>(std::min<int64_t>(kGroupBlocks, blocks - g * kGroupBlocks));
    SignedGroup& group = out[g];
    if (used < kGroupBlocks) std::memset(&unpacked, 0, sizeof unpacked);
    // The weights come from memory here, once per prompt: ask for them early.
    for (int line = 0; line < kGroupBlocks * kBlockBytes; line += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(base + kPrefetchBytes + line), _MM_HINT_T0);
    }
    for (int b = 0; b < used; ++b) {
      const uint8_t* block = base + b * kBlockBytes;
      uint32_t* words = unpacked.words[unpacked_row(b)];
      if constexpr (kNibbles) {
        __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2));
        _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_sub_epi8(_mm_and_si128(packed, low_nibbles), eight));
        _mm_store_si128(reinterpret_cast<__m128i*>(words + 4),
                        _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(packed, 4), low_nibbles), eight));
      } else {
        std::memcpy(words, block + 2, 32);
      }
      group.scale[b] = half(block);
    }
    for (int b = used; b < kGroupBlocks; ++b) group.scale[b] = 0.0f;
    store_transposed(unpacked, group.q);
    __m512i sums = _mm512_setzero_si512();
    VELTO_UNROLL
    for (int k = 0; k < 8; ++k) sums = _mm512_dpbusd_epi32(sums, ones, _mm512_loadu_si512(group.q[k]));
    _mm512_storeu_si512(group.start, _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_slli_epi32(sums, 7)));
  }
}

// Q4_K: super-blocks of 256 (d, dmin, twelve bytes of 6-bit scales and
// minimums, then 128 bytes where bytes 32j..32j+31 hold sub-block 2j in
// their low nibbles and 2j+1 in their high ones). A group is two super-blocks.
constexpr int kQ4KBytes = 144;

// The scales and minimums of a group's one or two super-blocks, lane
// 8s + j for sub-block j of super-block s. Sub-blocks 0..3 keep six bits
// of bytes j (scale) and j + 4 (minimum); 4..7 take their low four bits
// from byte j + 4 (low nibble: scale, high: minimum) and the top two from
// the spare bits of bytes j - 4 (scale) and j (minimum).
void q4_k_scales(const uint8_t* base, int supers, float* scale, float* offset) {
  alignas(64) static constexpr auto kIndex = [] {
    std::array<uint8_t, 64> index{};
    for (int lane = 0; lane < 16; ++lane) {
      int super = 16 * (lane / 8), j = lane % 8;
      index[4 * lane] = static_cast<uint8_t>(super + (j < 4 ? j : j + 4));
      index[4 * lane + 1] = static_cast<uint8_t>(super + (j < 4 ? j + 4 : j - 4));
      index[4 * lane + 2] = static_cast<uint8_t>(super + j);
      index[4 * lane + 3] = static_cast<uint8_t>(super);
    }
    return index;
  }();
  // Twelve bytes of each super-block (read as sixteen: the four after them
  // are its own packed weights).
  __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 4));
  __m128i second = supers > 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + kQ4KBytes + 4))
                              : _mm_setzero_si128();
  __m512i bytes = _mm512_castsi256_si512(_mm256_set_m128i(second, first));
  __m512i x = _mm512_permutexvar_epi8(_mm512_load_si512(kIndex.data()), bytes);
  const __m512i six_bits = _mm512_set1_epi32(63), four_bits = _mm512_set1_epi32(15);
  __m512i b0 = _mm512_and_si512(x, _mm512_set1_epi32(0xFF));
  __m512i b1 = _mm512_and_si512(_mm512_srli_epi32(x, 8), _mm512_set1_epi32(0xFF));
  __m512i b2 = _mm512_and_si512(_mm512_srli_epi32(x, 16), _mm512_set1_epi32(0xFF));
  const __mmask16 upper = 0xF0F0;  // sub-blocks 4..7
  __m512i sc = _mm512_mask_or_epi32(_mm512_and_si512(b0, six_bits), upper, _mm512_and_si512(b0, four_bits),
                                    _mm512_slli_epi32(_mm512_srli_epi32(b1, 6), 4));
  __m512i m = _mm512_mask_or_epi32(_mm512_and_si512(b1, six_bits), upper, _mm512_srli_epi32(b0, 4),
                                   _mm512_slli_epi32(_mm512_srli_epi32(b2, 6), 4));
  float d0 = half(base), dmin0 = half(base + 2);
  float d1 = supers > 1 ? half(base + kQ4KBytes) : 0.0f, dmin1 = supers > 1 ? half(base + kQ4KBytes + 2) : 0.0f;
  __m512 d = _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(d0), _mm512_set1_ps(d1));
  __m512 dmin = _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(dmin0), _mm512_set1_ps(dmin1));
  _mm512_storeu_ps(scale, _mm512_mul_ps(d, _mm512_cvtepi32_ps(sc)));
  _mm512_storeu_ps(offset, _mm512_mul_ps(dmin, _mm512_cvtepi32_ps(m)));
}

void repack_q4_k_row(const uint8_t* row, int64_t blocks, Group* out) {
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  Unpacked unpacked;
  for (int64_t g = 0; g * kGroupBlocks < blocks; ++g) {
    const uint8_t* base = row + g * 2 * kQ4KBytes;
    int supers = blocks - g * kGroupBlocks >= kGroupBlocks ? 2 : 1;
    Group& group = out[g];
    if (supers < 2) std::memset(&unpacked, 0, sizeof unpacked);
    for (int line = 0; line < 2 * kQ4KBytes; line += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(base + kPrefetchBytes + line), _MM_HINT_T0);
    }
    for (int s = 0; s < supers; ++s) {
      const uint8_t* super = base + s * kQ4KBytes;
      for (int j = 0; j < 4; ++j) {
        __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(super + 16 + 32 * j));
        int b = 8 * s + 2 * j;
        _mm256_store_si256(reinterpret_cast<__m256i*>(unpacked.words[unpacked_row(b)]),
                           _mm256_and_si256(packed, low_nibbles));
        _mm256_store_si256(reinterpret_cast<__m256i*>(unpacked.words[unpacked_row(b + 1)]),
                           _mm256_and_si256(_mm256_srli_epi16(packed, 4), low_nibbles));
      }
    }
    q4_k_scales(base, supers, group.scale, group.offset);
    store_transposed(unpacked, group.q);
  }
}

// Q6_K: super-blocks of 256: 128 bytes of low nibbles, 64 bytes of top two
// bits, sixteen signed 8-bit scales (one per sixteen elements) and d. Each
// half of 128 elements takes 64 low-nibble bytes (l and l + 32 for l <
// 32) and 32 bytes of top bits, giving elements l, l + 32, l + 64, l + 96.
// Element e is d * scale * (q - 32). A group is two super-blocks.
constexpr int kQ6KBytes = 210;

void repack_q6_k_row(const uint8_t* row, int64_t blocks, HalvesGroup* out) {
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F), two_bits = _mm256_set1_epi8(0x03);
  auto top = [&](__m256i bits, int shift) {
    return _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(bits, shift), two_bits), 4);
  };
  Unpacked unpacked;
  for (int64_t g = 0; g * kGroupBlocks < blocks; ++g) {
    const uint8_t* base = row + g * 2 * kQ6KBytes;
    int supers = blocks - g * kGroupBlocks >= kGroupBlocks ? 2 : 1;
    HalvesGroup& group = out[g];
    if (supers < 2) {
      std::memset(&unpacked, 0, sizeof unpacked);
      for (int h = 0; h < 2; ++h) {
        std::memset(group.scale[h] + 8, 0, 8 * sizeof(float));
        std::memset(group.offset[h] + 8, 0, 8 * sizeof(float));
      }
    }
    for (int line = 0; line < 2 * kQ6KBytes; line += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(base + kPrefetchBytes + line), _MM_HINT_T0);
    }
    for (int s = 0; s < supers; ++s) {
      const uint8_t* super = base + s * kQ6KBytes;
      const auto* scales = reinterpret_cast<const int8_t*>(super + 192);
      float d = half(super + 208);
      for (int half_of = 0; half_of < 2; ++half_of) {
        const uint8_t* ql = super + 64 * half_of;
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
        __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(super + 128 + 32 * half_of));
        const __m256i elements[4] = {
            _mm256_or_si256(_mm256_and_si256(a, low_nibbles), top(bits, 0)),
            _mm256_or_si256(_mm256_and_si256(b, low_nibbles), top(bits, 2)),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(a, 4), low_nibbles), top(bits, 4)),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(b, 4), low_nibbles), top(bits, 6))};
        for (int j = 0; j < 4; ++j) {
          int block = 8 * s + 4 * half_of + j;
          _mm256_store_si256(reinterpret_cast<__m256i*>(unpacked.words[unpacked_row(block)]), elements[j]);
          for (int h = 0; h < 2; ++h) {
            float scale = d * static_cast<float>(scales[8 * half_of + 2 * j + h]);
            group.scale[h][block] = scale;
            group.offset[h][block] = 32.0f * scale;
          }
        }
      }
    }
    store_transposed(unpacked, group.q);
  }
}

// One row in the layout of each kind of group; a type the layout does not
// take gives zeros (the kernel is only chosen for the types it takes).
void repack_row(TensorType type, const uint8_t* row, int64_t blocks, SignedGroup* out) {
  switch (type) {
    case TensorType::kQ4_0: repack_signed_row<18, true>(row, blocks, out); break;
    case TensorType::kQ8_0: repack_signed_row<34, false>(row, blocks, out); break;
    default: zero_groups(out, group_count(blocks * 32)); break;
  }
}

void repack_row(TensorType type, const uint8_t* row, int64_t blocks, Group* out) {
  if (type == TensorType::kQ4_K) {
    repack_q4_k_row(row, blocks, out);
  } else {
    zero_groups(out, group_count(blocks * 32));
  }
}

void repack_row(TensorType type, const uint8_t* row, int64_t blocks, HalvesGroup* out) {
  if (type == TensorType::kQ6_K) {
    repack_q6_k_row(row, blocks, out);
  } else {
    zero_groups(out, group_count(blocks * 32));
  }
}

template <class G, int R>
void repack(uint32_t type, const uint8_t* w, size_t row_bytes, int64_t rows, int64_t cols, uint8_t* out) {
  int64_t groups = group_count(cols), blocks = cols / 32;
  auto* packed = reinterpret_cast<G*>(out);
  for (int64_t r = 0; r < rows; ++r) {
    repack_row(static_cast<TensorType>(type), w + r * row_bytes, blocks, packed + r * groups);
  }
  int64_t padded = (rows + R - 1) / R * R;
  zero_groups(packed + rows * groups, (padded - rows) * groups);
}

template <class G>
void prepare(const Q8Block* x, int64_t cols, uint8_t* out) {
  int64_t groups = group_count(cols), blocks = cols / 32;
  auto* packed = reinterpret_cast<G*>(out);
  if (x == nullptr) {
    zero_groups(packed, groups);
    return;
  }
  static_assert(sizeof(Q8Block) == 40 && offsetof(Q8Block, half_sum) == 4 && offsetof(Q8Block, q) == 8);
  const __m512i scale_at = lane_offsets(sizeof(Q8Block), 0), sums_at = lane_offsets(sizeof(Q8Block), 4);
  // Against signed weights the token's bytes go in as q + 128.
  const __m256i shift = _mm256_set1_epi8(std::is_same_v<G, SignedGroup> ? -128 : 0);
  Unpacked unpacked;
  for (int64_t g = 0; g < groups; ++g) {
    const auto* base = reinterpret_cast<const uint8_t*>(x + g * kGroupBlocks);
    __mmask16 lanes = lanes_in_use(blocks, g);
    int used = static_cast<int>(std::min<int64_t>(kGroupBlocks, blocks - g * kGroupBlocks));
    G& group = packed[g];
    if (used < kGroupBlocks) std::memset(&unpacked, 0, sizeof unpacked);
    for (int b = 0; b < used; ++b) {
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[g * kGroupBlocks + b].q));
      _mm256_store_si256(reinterpret_cast<__m256i*>(unpacked.words[unpacked_row(b)]), _mm256_xor_si256(bytes, shift));
    }
    store_transposed(unpacked, group.q);
    __m512 d = _mm512_castsi512_ps(gather(lanes, scale_at, base));
    __m512i halves = gather(lanes, sums_at, base);
    __m512i first = _mm512_srai_epi32(_mm512_slli_epi32(halves, 16), 16), second = _mm512_srai_epi32(halves, 16);
    if constexpr (std::is_same_v<G, SignedGroup>) {
      _mm512_storeu_ps(group.scale, d);
      _mm512_storeu_si512(group.start, _mm512_setzero_si512());
    } else if constexpr (std::is_same_v<G, HalvesGroup>) {
      _mm512_storeu_ps(group.scale[0], d);
      _mm512_storeu_ps(group.scale[1], d);
      _mm512_storeu_ps(group.offset[0], _mm512_mul_ps(d, _mm512_cvtepi32_ps(first)));
      _mm512_storeu_ps(group.offset[1], _mm512_mul_ps(d, _mm512_cvtepi32_ps(second)));
    } else {
      _mm512_storeu_ps(group.scale, d);
      _mm512_storeu_ps(group.offset, _mm512_mul_ps(d, _mm512_cvtepi32_ps(_mm512_add_epi32(first, second))));
    }
  }
}

// A tile's sums into out[t * out_stride + r] for its rows and tokens in use.
template <int R, int T>
VELTO_INLINE void store_tile(const __m512 (&acc)[R][T], int rows, int tokens, bool add, float* out,
                             int64_t out_stride) {
  VELTO_UNROLL
  for (int r = 0; r < R; ++r) {
    VELTO_UNROLL
    for (int t = 0; t < T; ++t) {
      if (r < rows && t < tokens) {
        float sum = _mm512_reduce_add_ps(acc[r][t]);
        out[t * out_stride + r] = add ? out[t * out_stride + r] + sum : sum;
      }
    }
  }
}

// One R x T tile over all groups: the weights of a row are loaded once per
// group and serve all T tokens; each token's bytes come straight from memory.
template <int R, int T>
VELTO_INLINE void tile(const Group* w, const Group* x, int64_t groups, int64_t first, int64_t last, int rows,
                       int tokens, bool add, float* out, int64_t out_stride) {
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  for (int64_t g = first; g < last; ++g) {
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      const Group& a = w[r * groups + g];
      // Each step of the row's bytes goes to every token before the next,
      // so the tokens' chains of products overlap.
      __m512i dots[T];
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) dots[t] = _mm512_setzero_si512();
      VELTO_UNROLL
      for (int k = 0; k < 8; ++k) {
        const __m512i q = _mm512_loadu_si512(a.q[k]);
        VELTO_UNROLL
        for (int t = 0; t < T; ++t) {
          dots[t] = _mm512_dpbusd_epi32(dots[t], q, _mm512_loadu_si512(x[t * groups + g].q[k]));
        }
      }
      const __m512 scale = _mm512_loadu_ps(a.scale), offset = _mm512_loadu_ps(a.offset);
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        const Group& b = x[t * groups + g];
        __m512 sums = _mm512_mul_ps(_mm512_cvtepi32_ps(dots[t]), scale);
        acc[r][t] = _mm512_fmadd_ps(sums, _mm512_loadu_ps(b.scale), acc[r][t]);
        acc[r][t] = _mm512_fnmadd_ps(offset, _mm512_loadu_ps(b.offset), acc[r][t]);
      }
    }
  }
  store_tile(acc, rows, tokens, add, out, out_stride);
}

// Signed weights against shifted tokens: the same tile with each chain of
// products starting from the block's correction, and nothing to subtract.
template <int R, int T>
VELTO_INLINE void tile(const SignedGroup* w, const SignedGroup* x, int64_t groups, int64_t first, int64_t last,
                       int rows, int tokens, bool add, float* out, int64_t out_stride) {
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  for (int64_t g = first; g < last; ++g) {
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      const SignedGroup& a = w[r * groups + g];
      __m512i dots[T];
      const __m512i start = _mm512_loadu_si512(a.start);
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) dots[t] = start;
      VELTO_UNROLL
      for (int k = 0; k < 8; ++k) {
        const __m512i q = _mm512_loadu_si512(a.q[k]);
        VELTO_UNROLL
        for (int t = 0; t < T; ++t) {
          dots[t] = _mm512_dpbusd_epi32(dots[t], _mm512_loadu_si512(x[t * groups + g].q[k]), q);
        }
      }
      const __m512 scale = _mm512_loadu_ps(a.scale);
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        __m512 sums = _mm512_mul_ps(_mm512_cvtepi32_ps(dots[t]), scale);
        acc[r][t] = _mm512_fmadd_ps(sums, _mm512_loadu_ps(x[t * groups + g].scale), acc[r][t]);
      }
    }
  }
  store_tile(acc, rows, tokens, add, out, out_stride);
}

// The same for blocks with a scale per half: a chain of products per half.
template <int R, int T>
VELTO_INLINE void tile(const HalvesGroup* w, const HalvesGroup* x, int64_t groups, int64_t first, int64_t last,
                       int rows, int tokens, bool add, float* out, int64_t out_stride) {
  __m512 acc[R][T];
  VELTO_UNROLL
  for (auto& row : acc) {
    VELTO_UNROLL
    for (auto& a : row) a = _mm512_setzero_ps();
  }
  for (int64_t g = first; g < last; ++g) {
    VELTO_UNROLL
    for (int r = 0; r < R; ++r) {
      const HalvesGroup& a = w[r * groups + g];
      __m512i q[8];
      VELTO_UNROLL
      for (int k = 0; k < 8; ++k) q[k] = _mm512_loadu_si512(a.q[k]);
      __m512 scale_first = _mm512_loadu_ps(a.scale[0]), scale_second = _mm512_loadu_ps(a.scale[1]);
      __m512 offset_first = _mm512_loadu_ps(a.offset[0]), offset_second = _mm512_loadu_ps(a.offset[1]);
      VELTO_UNROLL
      for (int t = 0; t < T; ++t) {
        const HalvesGroup& b = x[t * groups + g];
        __m512i low = _mm512_dpbusd_epi32(_mm512_setzero_si512(), q[0], _mm512_loadu_si512(b.q[0]));
        __m512i high = _mm512_dpbusd_epi32(_mm512_setzero_si512(), q[4], _mm512_loadu_si512(b.q[4]));
        VELTO_UNROLL
        for (int k = 1; k < 4; ++k) {
          low = _mm512_dpbusd_epi32(low, q[k], _mm512_loadu_si512(b.q[k]));
          high = _mm512_dpbusd_epi32(high, q[4 + k], _mm512_loadu_si512(b.q[4 + k]));
        }
        __m512 sums = _mm512_fmadd_ps(_mm512_cvtepi32_ps(low), scale_first,
                                      _mm512_mul_ps(_mm512_cvtepi32_ps(high), scale_second));
        acc[r][t] = _mm512_fmadd_ps(sums, _mm512_loadu_ps(b.scale[0]), acc[r][t]);
        acc[r][t] = _mm512_fnmadd_ps(offset_first, _mm512_loadu_ps(b.offset[0]), acc[r][t]);
        acc[r][t] = _mm512_fnmadd_ps(offset_second, _mm512_loadu_ps(b.offset[1]), acc[r][t]);
      }
    }
  }
  store_tile(acc, rows, tokens, add, out, out_stride);
}

constexpr int64_t kSliceGroups = 4;

template <class G, int R, int T>
void multiply(const uint8_t* w, int64_t rows, const uint8_t* x, int64_t tokens, int64_t cols, float* out,
              int64_t out_stride) {
  int64_t groups = group_count(cols);
  const auto* wg = reinterpret_cast<const G*>(w);
  const auto* xg = reinterpret_cast<const G*>(x);
  // A strip of T tokens is summed into a small buffer of the thread's own
  // and copied out once: the tokens' rows of `out` lie a whole matrix
  // height apart, often a multiple of 4 KiB, so writing them tile by tile
  // keeps evicting each other from the first-level cache.
  int64_t strip_stride = (rows + 15) / 16 * 16;
  thread_local std::vector<float> strip;
  if (strip.size() < static_cast<size_t>(T * strip_stride)) strip.resize(T * strip_stride);
  for (int64_t t = 0; t < tokens; t += T) {
    int tokens_left = static_cast<int>(std::min<int64_t>(T, tokens - t));
    // Long rows go in slices, so the tokens' part of a slice stays in the
    // first-level cache while every row of the chunk passes over it.
    for (int64_t first = 0; first < groups; first += kSliceGroups) {
      int64_t last = std::min(groups, first + kSliceGroups);
      for (int64_t r = 0; r < rows; r += R) {
        int rows_left = static_cast<int>(std::min<int64_t>(R, rows - r));
        tile<R, T>(wg + r * groups, xg + t * groups, groups, first, last, rows_left, tokens_left, first > 0,
                   strip.data() + r, strip_stride);
      }
    }
    for (int i = 0; i < tokens_left; ++i) {
      std::memcpy(out + (t + i) * out_stride, strip.data() + i * strip_stride, rows * sizeof(float));
    }
  }
}

// exp(x) for x <= 88 (smaller than about -87 gives 0 or a denormal):
// 2^n * exp(r) with r = x - n ln 2 in [-ln 2 / 2, ln 2 / 2] and a degree-6
// polynomial for exp(r), within about two units in the last place.
VELTO_INLINE __m512 exp_ps(__m512 x) {
  x = _mm512_max_ps(x, _mm512_set1_ps(-88.0f));
  __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                  _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 p = _mm512_set1_ps(1.9875691500e-4f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
  p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_scalef_ps(p, n);
}

// Keys go sixteen at a time: converted to floats and transposed (a register
// per dimension, a lane per key) so each query's sixteen scores take one
// multiply-add per dimension. Each query keeps a running maximum, sum and
// weighted sum of values (the softmax taken block by block), in scratch of
// the calling thread.
constexpr int kKeyBlock = 16;

struct QueryState {
  float max = -INFINITY;
  float sum = 0.0f;
  int64_t first = 0, last = 0;  // the keys it sees
};

// A block of keys and values, converted, and which of its keys a token sees.
struct KeyBlockView {
  const float* keys;    // dimension d: sixteen keys at keys + 16 * d
  const float* values;  // key j: head_dim floats at values + j * head_dim
  int64_t head_dim;
  int count;
  __mmask16 seen;
};

// Heads of one token go through a block together: they share its keys and
// values, and their chains of multiply-adds are independent, so their
// latencies overlap.
constexpr int64_t kHeadsTogether = 4;

// H heads of a token (queries at q, sums at out, head_dim apart) against one block.
template <int H>
VELTO_INLINE void attend(const KeyBlockView& b, const float* q, float* out, QueryState* st) {
  const int64_t hd = b.head_dim;
  __m512 part[H][4];
  VELTO_UNROLL
  for (auto& head : part) {
    VELTO_UNROLL
    for (auto& p : head) p = _mm512_setzero_ps();
  }
  for (int64_t d = 0; d < hd; d += 4) {
    __m512 k[4];
    VELTO_UNROLL
    for (int u = 0; u < 4; ++u) k[u] = _mm512_loadu_ps(b.keys + (d + u) * kKeyBlock);
    VELTO_UNROLL
    for (int h = 0; h < H; ++h) {
      VELTO_UNROLL
      for (int u = 0; u < 4; ++u) part[h][u] = _mm512_fmadd_ps(_mm512_set1_ps(q[h * hd + d + u]), k[u], part[h][u]);
    }
  }
  float rescale[H];
  alignas(64) float weights[H][16];
  VELTO_UNROLL
  for (int h = 0; h < H; ++h) {
    __m512 scores = _mm512_add_ps(_mm512_add_ps(part[h][0], part[h][1]), _mm512_add_ps(part[h][2], part[h][3]));
    float new_max = std::max(st[h].max, _mm512_mask_reduce_max_ps(b.seen, scores));
    __m512 p = _mm512_maskz_mov_ps(b.seen, exp_ps(_mm512_sub_ps(scores, _mm512_set1_ps(new_max))));
    rescale[h] = 1.0f;
    if (new_max != st[h].max) {
      rescale[h] = st[h].max == -INFINITY ? 0.0f : std::exp(st[h].max - new_max);
      st[h].sum *= rescale[h];
      st[h].max = new_max;
    }
    st[h].sum += _mm512_reduce_add_ps(p);
    _mm512_store_ps(weights[h], p);
  }
  // The weighted sums, four sixteen-float pieces of every head at a time;
  // the rescaling joins their loads.
  const int64_t chunks = hd / 16;
  for (int64_t c0 = 0; c0 < chunks; c0 += 4) {
    const int width = static_cast<int>(std::min<int64_t>(4, chunks - c0));
    __m512 sums[H][4];
    VELTO_UNROLL
    for (int h = 0; h < H; ++h) {
      VELTO_UNROLL
      for (int c = 0; c < 4; ++c) {
        sums[h][c] = c < width ? _mm512_mul_ps(_mm512_loadu_ps(out + h * hd + 16 * (c0 + c)), _mm512_set1_ps(rescale[h]))
                               : _mm512_setzero_ps();
      }
    }
    for (int j = 0; j < b.count; ++j) {
      const float* value = b.values + j * hd + 16 * c0;
      __m512 v[4];
      VELTO_UNROLL
      for (int c = 0; c < 4; ++c) v[c] = c < width ? _mm512_loadu_ps(value + 16 * c) : _mm512_setzero_ps();
      VELTO_UNROLL
      for (int h = 0; h < H; ++h) {
        __m512 w = _mm512_set1_ps(weights[h][j]);
        VELTO_UNROLL
        for (int c = 0; c < 4; ++c) sums[h][c] = _mm512_fmadd_ps(w, v[c], sums[h][c]);
      }
    }
    VELTO_UNROLL
    for (int h = 0; h < H; ++h) {
      VELTO_UNROLL
      for (int c = 0; c < 4; ++c) {
        if (c < width) _mm512_storeu_ps(out + h * hd + 16 * (c0 + c), sums[h][c]);
      }
    }
  }
}

// The cache rows of the next block of keys, asked for while this block is
// worked on: a generated token's cache comes from memory (the weights read
// since it was last used push it out of every cache), one head's slice of
// each row, a row of every head apart.
VELTO_INLINE void prefetch_key_block(const AttentionBlock& a, int64_t s0, int64_t hi) {
  int64_t end = std::min(s0 + kKeyBlock, hi + 1);
  for (int64_t s = s0; s < end; ++s) {
    for (int64_t at = 0; at < a.head_dim * 2; at += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(a.k + s * a.kv_stride) + at, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(a.v + s * a.kv_stride) + at, _MM_HINT_T0);
    }
  }
}

void block_attention(const AttentionBlock& a) {
  const int64_t hd = a.head_dim, chunks = hd / 16, queries = a.tokens * a.heads;
  thread_local std::vector<float> scratch;
  thread_local std::vector<QueryState> states;
  // Scaled queries, their weighted sums, the transposed keys and the values of a block.
  size_t need = static_cast<size_t>(2 * queries * hd + 2 * kKeyBlock * hd);
  if (scratch.size() < need) scratch.resize(need);
  if (states.size() < static_cast<size_t>(queries)) states.resize(queries);
  float* qs = scratch.data();
  float* acc = qs + queries * hd;
  float* keys = acc + queries * hd;    // dimension d: 16 keys at keys + 16 * d
  float* values = keys + kKeyBlock * hd;  // key j: hd floats at values + j * hd

  int64_t lo = INT64_MAX, hi = -1;
  for (int64_t t = 0; t < a.tokens; ++t) {
    int64_t pos = a.first_pos + t;
    int64_t last = a.last_visible >= 0 ? a.last_visible : pos;
    int64_t first = a.window > 0 ? std::max<int64_t>(0, pos - a.window + 1) : 0;
    for (int64_t h = 0; h < a.heads; ++h) {
      int64_t i = t * a.heads + h;
      states[i] = {.max = -INFINITY, .sum = 0.0f, .first = first, .last = last};
      const float* q = a.q + t * a.q_stride + h * hd;
      for (int64_t d = 0; d < hd; ++d) qs[i * hd + d] = q[d] * a.scale;
      std::fill(acc + i * hd, acc + (i + 1) * hd, 0.0f);
    }
    lo = std::min(lo, first);
    hi = std::max(hi, last);
  }
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int64_t s0 = lo; s0 <= hi; s0 += kKeyBlock) {
    int count = static_cast<int>(std::min<int64_t>(kKeyBlock, hi - s0 + 1));
    prefetch_key_block(a, s0 + kKeyBlock, hi);
    for (int64_t c = 0; c < chunks; ++c) {
      __m512i rows[16];
      VELTO_UNROLL
      for (int j = 0; j < 16; ++j) {
        rows[j] = j < count ? _mm512_castps_si512(_mm512_cvtph_ps(_mm256_loadu_si256(
                                  reinterpret_cast<const __m256i*>(a.k + (s0 + j) * a.kv_stride + 16 * c))))
                            : _mm512_setzero_si512();
      }
      exchange<3, 16>(rows);
      exchange<2, 16>(rows);
      exchange<1, 16>(rows);
      exchange<0, 16>(rows);
      VELTO_UNROLL
      for (int d = 0; d < 16; ++d) _mm512_storeu_si512(keys + (16 * c + d) * kKeyBlock, rows[d]);
    }
    for (int j = 0; j < count; ++j) {
      for (int64_t c = 0; c < chunks; ++c) {
        __m256i halves = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.v + (s0 + j) * a.kv_stride + 16 * c));
        _mm512_storeu_ps(values + j * hd + 16 * c, _mm512_cvtph_ps(halves));
      }
    }
    for (int64_t t = 0; t < a.tokens; ++t) {
      const QueryState& seen_by = states[t * a.heads];  // a token's heads see the same keys
      if (seen_by.last < s0 || seen_by.first >= s0 + count) continue;
      __m512i position = _mm512_add_epi32(lane, _mm512_set1_epi32(static_cast<int>(s0)));
      __mmask16 seen = _mm512_cmpge_epi32_mask(position, _mm512_set1_epi32(static_cast<int>(seen_by.first))) &
                       _mm512_cmple_epi32_mask(position, _mm512_set1_epi32(static_cast<int>(seen_by.last))) &
                       static_cast<__mmask16>((1u << count) - 1);
      KeyBlockView view{keys, values, hd, count, seen};
      for (int64_t h = 0; h < a.heads; h += kHeadsTogether) {
        int64_t i = t * a.heads + h;
        switch (std::min<int64_t>(kHeadsTogether, a.heads - h)) {
          case 4: attend<4>(view, qs + i * hd, acc + i * hd, &states[i]); break;
          case 3: attend<3>(view, qs + i * hd, acc + i * hd, &states[i]); break;
          case 2: attend<2>(view, qs + i * hd, acc + i * hd, &states[i]); break;
          default: attend<1>(view, qs + i * hd, acc + i * hd, &states[i]); break;
        }
      }
    }
  }
  for (int64_t t = 0; t < a.tokens; ++t) {
    for (int64_t h = 0; h < a.heads; ++h) {
      int64_t i = t * a.heads + h;
      float inverse = states[i].sum > 0 ? 1.0f / states[i].sum : 0.0f;
      float* out = a.out + t * a.out_stride + h * hd;
      for (int64_t d = 0; d < hd; ++d) out[d] = acc[i * hd + d] * inverse;
    }
  }
}

constexpr int kRows = 2, kTokens = 8;
template <class G>
constexpr BatchKernel batch_kernel_of() {
  return {kRows, kTokens, packed_bytes<G>, repack<G, kRows>, prepare<G>, multiply<G, kRows, kTokens>};
}
const BatchKernel kBatchSigned = batch_kernel_of<SignedGroup>();
const BatchKernel kBatch = batch_kernel_of<Group>();
const BatchKernel kBatchHalves = batch_kernel_of<HalvesGroup>();

}  // namespace

void avx512_block_attention(const AttentionBlock& block) { block_attention(block); }

void avx512_silu_mul(float* gate, const float* up, int64_t n) {
  const __m512 one = _mm512_set1_ps(1.0f);
  int64_t i = 0;
  auto silu_mul = [&](__mmask16 lanes) {
    __m512 x = _mm512_maskz_loadu_ps(lanes, gate + i);
    __m512 silu = _mm512_div_ps(x, _mm512_add_ps(one, exp_ps(_mm512_sub_ps(_mm512_setzero_ps(), x))));
    _mm512_mask_storeu_ps(gate + i, lanes, _mm512_mul_ps(silu, _mm512_maskz_loadu_ps(lanes, up + i)));
  };
  for (; i + 16 <= n; i += 16) silu_mul(0xFFFF);
  if (i < n) silu_mul(static_cast<__mmask16>((1u << (n - i)) - 1));
}

const BatchKernel* avx512_batch_kernel(uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::kQ4_0:
    case TensorType::kQ8_0: return &kBatchSigned;
    case TensorType::kQ4_K: return &kBatch;
    case TensorType::kQ6_K: return &kBatchHalves;
    default: return nullptr;
  }
}

}  // namespace velto::engine_server

#else  // built without the flags (another processor family): no batch kernels

namespace velto::engine_server {
const BatchKernel* avx512_batch_kernel(uint32_t) { return nullptr; }
void avx512_block_attention(const AttentionBlock&) {}
void avx512_silu_mul(float*, const float*, int64_t) {}
}  // namespace velto::engine_server

#endif
