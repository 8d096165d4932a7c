// An inference context: the KV cache of one sequence and the forward pass of
// the model over it (for an encoder: one bidirectional pass over the input).
//
// eval() runs a batch of tokens at consecutive positions, appending their
// keys and values to the cache, and leaves the logits of the last token (or
// of every token) and, when asked, the final hidden states. All scratch
// memory is allocated when the context is made, none per token.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/result.h"
#include "engine/kernels/quant.h"
#include "engine/model/model.h"
#include "engine/model/row_stripes.h"
#include "engine/model/thread_pool.h"

namespace velto::engine_server {

enum class CacheType { kF16, kQ8_0 };

struct ContextOptions {
  int64_t n_ctx = 4096;
  int64_t n_batch = 512;  // tokens per forward pass
  CacheType cache_k = CacheType::kF16;
  CacheType cache_v = CacheType::kF16;
};

class Context {
 public:
  Context(const Model& model, ContextOptions options, ThreadPool& pool);

  int64_t n_ctx() const { return options_.n_ctx; }
  int64_t n_past() const { return n_past_; }
  const Model& model() const { return model_; }
  const ContextOptions& options() const { return options_; }

  // Drops cached positions from `keep` on (a shorter shared prefix).
  void truncate(int64_t keep);
  // Runs `tokens` at positions n_past().. (in batches of n_batch).
  core::Status eval(std::span<const int32_t> tokens, bool all_logits = false, bool keep_hidden = false);
  // Logits of the last evaluated token (or of token i when all were kept).
  std::span<const float> logits(int64_t i = -1) const;
  // Final normalised hidden states of the last eval (when kept), one row per token.
  std::span<const float> hidden(int64_t i) const;
  int64_t hidden_rows() const { return hidden_rows_; }

  // The cache of positions [0, n_past) as bytes, and its restoration.
  std::vector<uint8_t> save_cache() const;
  core::Status restore_cache(std::span<const uint8_t> bytes, int64_t n_tokens);
  size_t cache_row_bytes() const { return k_row_bytes_ + v_row_bytes_; }

 private:
  // One matrix product of a batch: out[t * w.rows + r] = row r of w . token t of x.
  struct Product {
    const Weight* w;
    float* out;
  };
  // Room for the matrices of one pass (queries, keys and values are three).
  static constexpr size_t kMaxProducts = 4;
  core::Status eval_batch(const int32_t* tokens, int64_t n, bool all_logits, bool keep_hidden, int64_t base_row);
  void matmul(const Weight& w, const float* x, int64_t n, float* out);
  // Several matrices of the same input in one pass over the threads: the
  // tokens are quantised (and laid out for the batch kernel) once for all.
  // With `silu_up` the input is silu(x) * silu_up, worked out token by token
  // as each is quantised (only for quantised weights and n > 1).
  void matmul_many(std::span<const Product> products, const float* x, int64_t n, const float* silu_up = nullptr);
  void matmul_one(const Weight& w, const float* x, int64_t n, float* out);
  // One token through several matrices of the same quantised input: quantised
  // once, and the rows of all of them handed to the threads at once.
  void matvec_many(std::span<const Product> products, const float* x);
  // Rows [first, last) of w against n quantised tokens, through the tiles.
  void quant_rows(const Weight& w, const Q8Block* q8, int64_t n, int64_t first, int64_t last, float* out);
  core::Status encode_batch(const int32_t* tokens, int64_t n, bool keep_hidden, int64_t base_row);
  // Queries, keys and values of h_, attention, and the output matrix back into h_.
  void attention_block(int64_t layer, int64_t n, int64_t start, bool use_rope);
  // The feed-forward of h_ into h_.
  void feed_forward(const LayerWeights& w, int64_t n);
  void fill_rope_tables(int64_t n, int64_t start);
  void rotate(float* v, int64_t t, int table) const;
  void attention(int64_t layer, int64_t n, int64_t start);
  // Token t's key and value into the cache of the layer.
  void store_kv(int64_t layer, int64_t t, int64_t start);

  const Model& model_;
  ContextOptions options_;
  ThreadPool& pool_;
  int64_t n_past_ = 0;
  size_t k_row_bytes_ = 0, v_row_bytes_ = 0;
  // Scratch, sized for n_batch tokens. It starts on a cache line, so the
  // threads writing neighbouring chunks of rows (multiples of 32 floats)
  // never write the same line.
  template <class T>
  struct LineAligned {
    using value_type = T;
    LineAligned() = default;
    template <class U>
    LineAligned(const LineAligned<U>&) {}  // NOLINT: rebinding
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    bool operator==(const LineAligned&) const = default;
  };
  template <class T>
  using Scratch = std::vector<T, LineAligned<T>>;
  Scratch<float> x_, h_, q_, k_, v_, attn_, gate_, up_, logits_, hidden_;
  Scratch<Q8Block> q8_;
  std::vector<Scratch<uint8_t>> k_cache_, v_cache_;  // per layer: n_ctx rows, written token by token
  struct alignas(64) PackedLine {
    uint8_t bytes[64];
  };
  // The batch's tokens in the batch kernels' layouts. Rewritten whole by
  // every pass, so they are never cleared nor copied when they grow: their
  // pages are first touched by the threads that lay the tokens out.
  struct PreparedBuffer {
    std::unique_ptr<PackedLine[]> lines;
    size_t capacity = 0;
  };
  PreparedBuffer prepared_[2];
  RowStripes stripes_;  // a generated token's rows, shared out among the threads
  std::vector<float> rope_cos_, rope_sin_;  // two tables of n_batch rows
  const float* freq_factors_ = nullptr;
  std::vector<float> scores_;  // per thread: n_ctx
  int64_t logit_rows_ = 0;
  int64_t hidden_rows_ = 0;
};

}  // namespace velto::engine_server
