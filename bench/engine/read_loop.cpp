#include "read_loop.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velto::bench {
namespace {

// Each task reads one slice: small enough that the threads share the buffer
// out evenly, large enough that the hand-out costs nothing beside the reading.
constexpr size_t kReadSlice = 8u << 20;

#if defined(__x86_64__)
__attribute__((target("avx512f"))) uint64_t sum_avx512(const uint8_t* p, size_t bytes) {
  __m512i a = _mm512_setzero_si512(), b = a, c = a, d = a;
  for (size_t i = 0; i < bytes; i += 256) {
    a = _mm512_add_epi64(a, _mm512_load_si512(p + i));
    b = _mm512_add_epi64(b, _mm512_load_si512(p + i + 64));
    c = _mm512_add_epi64(c, _mm512_load_si512(p + i + 128));
    d = _mm512_add_epi64(d, _mm512_load_si512(p + i + 192));
  }
  alignas(64) uint64_t lanes[8];
  _mm512_store_si512(lanes, _mm512_add_epi64(_mm512_add_epi64(a, b), _mm512_add_epi64(c, d)));
  uint64_t total = 0;
  for (uint64_t lane : lanes) total += lane;
  return total;
}

__attribute__((target("avx2"))) uint64_t sum_avx2(const uint8_t* p, size_t bytes) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (size_t i = 0; i < bytes; i += 128) {
    a = _mm256_add_epi64(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i)));
    b = _mm256_add_epi64(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
    c = _mm256_add_epi64(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
    d = _mm256_add_epi64(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
  }
  __m256i all = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

uint64_t sum_plain(const uint8_t* p, size_t bytes) {
  uint64_t a = 0, b = 0, c = 0, d = 0;
  for (size_t i = 0; i < bytes; i += 32) {
    uint64_t words[4];
    std::memcpy(words, p + i, 32);
    a += words[0];
    b += words[1];
    c += words[2];
    d += words[3];
  }
  return a + b + c + d;
}

using SumFn = uint64_t (*)(const uint8_t*, size_t);

struct ReadLoopChoice {
  SumFn fn;
  const char* name;
};

ReadLoopChoice widest_read_loop() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return {sum_avx512, "avx512"};
  if (__builtin_cpu_supports("avx2")) return {sum_avx2, "avx2"};
#endif
  return {sum_plain, "plain"};
}

}  // namespace

void ReadLoop::Free::operator()(uint8_t* p) const { std::free(p); }

ReadLoop::ReadLoop(size_t bytes) : bytes_(bytes / kReadSlice * kReadSlice) {
  // Huge pages where the system gives them, so the loop measures memory and not page walks.
  void* memory = std::aligned_alloc(2u << 20, bytes_);
  if (memory == nullptr) throw std::bad_alloc();
  madvise(memory, bytes_, MADV_HUGEPAGE);
  buffer_.reset(static_cast<uint8_t*>(memory));
  std::memset(buffer_.get(), 1, bytes_);
}

ReadLoop::~ReadLoop() = default;

const char* ReadLoop::loads() const { return widest_read_loop().name; }

double ReadLoop::best_bytes_per_second(velto::engine_server::ThreadPool& pool, int passes) {
  SumFn sum = widest_read_loop().fn;
  std::atomic<uint64_t> total{0};
  double best = 0;
  for (int pass = 0; pass < passes; ++pass) {
    auto start = std::chrono::steady_clock::now();
    pool.run(static_cast<int64_t>(bytes_ / kReadSlice), [&](int64_t slice) {
      total.fetch_add(sum(buffer_.get() + slice * kReadSlice, kReadSlice), std::memory_order_relaxed);
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(bytes_) / seconds);
  }
  return best;
}

}  // namespace velto::bench
