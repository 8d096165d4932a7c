/*
 * Runs a model over token ids and keeps the keys and values of past tokens, so that later calls
 * only compute the new ones. eval() checks its input and cuts it into batches; a batch is embedded
 * into x_, and each layer then reads its input from h_, leaves its result in h_ and has it added
 * to x_. The matrix products choose between float rows, quantised tiles and repacked batch
 * kernels, and spread rows over the thread pool. The buffers are members sized once for a full
 * batch and are overwritten by each step, so steps must run in order and one context can serve one
 * evaluation at a time. n_past_ says how many cache rows are valid and is where the next batch is
 * written.
 */
#include "engine/model/context.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/model/layer_math.h"
#include "gguf/tensor_types.h"

namespace velto::engine_server {
namespace {

constexpr uint32_t kF16 = static_cast<uint32_t>(gguf::TensorType::kF16);
constexpr uint32_t kQ8_0 = static_cast<uint32_t>(gguf::TensorType::kQ8_0);

// Below this many tokens repacking the weights for the batch kernel costs
// more than it saves. Its chunks are 64 rows, or 32 rows longer than 4096
// columns: a few hundred kilobytes repacked at most, kept in the thread's
// own cache while every token of the batch passes over them (the taller
// the chunk, the fewer times the tokens are read).
constexpr int64_t kBatchMinTokens = 8;
constexpr int64_t kBatchChunkRows = 64;
constexpr int64_t kBatchLongRow = 4096;
constexpr int64_t kBatchLongRowChunkRows = 32;
// The last rows of a pass go in shorter chunks (still whole cache lines of
// each token's output), so the threads run out of work closer together.
constexpr int64_t kBatchTailRows = 16;
// Prompt attention: queries of this many tokens share each converted block of keys.
constexpr int64_t kAttentionBlockTokens = 16;

// Bytes for n cached elements. Q8_0 packs 32 elements into 34 bytes, so 64 elements take 68 bytes
// against 128 as halves. The 8-bit form needs n to be a multiple of 32, because the division drops
// a remainder.
size_t row_bytes(CacheType type, int64_t n) {
  return type == CacheType::kF16 ? static_cast<size_t>(n) * 2 : static_cast<size_t>(n / 32) * 34;
}

void store_row(CacheType type, const float* x, uint8_t* out, int64_t n) {
  if (type == CacheType::kF16) {
    auto* h = reinterpret_cast<uint16_t*>(out);
    for (int64_t i = 0; i < n; ++i) h[i] = float_to_half(x[i]);
  } else {
    quantize_row_q8_0(x, out, n);
  }
}

}  // namespace

// Settles the options first, since all the sizes below derive from them, then allocates the cache
// for n_ctx positions and the scratch for n_batch tokens. The model and the pool are held from
// outside and must outlive the context.
Context::Context(const Model& model, ContextOptions options, ThreadPool& pool)
    : model_(model), options_(options), pool_(pool) {
  const Hyperparameters& hp = model.hp;
  int64_t kv_dim = hp.n_head_kv * hp.head_dim;
  // The 8-bit cache needs whole blocks per head.
  if (hp.head_dim % 32 != 0) options_.cache_k = options_.cache_v = CacheType::kF16;
  // An encoder's tokens all see each other, so an input goes through in one pass.
  if (hp.encoder) options_.n_batch = options_.n_ctx;
  // At least one token per batch, so eval()'s loop always advances, and never more than the
  // context holds.
  options_.n_batch = std::max<int64_t>(1, std::min(options_.n_batch, options_.n_ctx));
  if (model.rope_factors_long.present()) {
    // The choice depends on the size of this context, not on how many tokens it currently holds,
    // so the rotation stays the same for all cached keys.
    freq_factors_ = vector_data(options_.n_ctx > hp.n_ctx_orig ? model.rope_factors_long : model.rope_factors_short);
  } else if (model.rope_freqs.present()) {
    freq_factors_ = vector_data(model.rope_freqs);
  }
  k_row_bytes_ = row_bytes(options_.cache_k, kv_dim);
  v_row_bytes_ = row_bytes(options_.cache_v, kv_dim);
  // One key buffer and one value buffer per layer, laid out as one row per position with the heads
  // side by side in it.
  for (int64_t l = 0; l < hp.n_layer; ++l) {
    k_cache_.emplace_back(k_row_bytes_ * options_.n_ctx);
    v_cache_.emplace_back(v_row_bytes_ * options_.n_ctx);
  }
  int64_t b = options_.n_batch;
  int64_t q_dim = hp.n_head * hp.head_dim;
  // Any of these can be the input width of a quantised product, so the shared block buffer is
  // sized for the largest.
  int64_t widest = std::max({hp.n_embd, q_dim, hp.n_ff});
  x_.resize(b * hp.n_embd);
  h_.resize(b * hp.n_embd);
  q_.resize(b * q_dim);
  k_.resize(b * kv_dim);
  v_.resize(b * kv_dim);
  attn_.resize(b * q_dim);
  gate_.resize(b * hp.n_ff);
  up_.resize(std::max(b * hp.n_ff, hp.n_embd));  // also a row of the encoders' embeddings
  q8_.resize(b * (widest / 32 + 1));
  stripes_.reserve(kMaxProducts, pool.size());
  // Two tables: the model's rotation and, for gemma3, the sliding layers' own.
  rope_cos_.resize(2 * b * hp.rope_dim / 2);
  rope_sin_.resize(2 * b * hp.rope_dim / 2);
  if (!hp.encoder) logits_.resize(hp.n_vocab);
}

// Can only shorten the past. The dropped rows stay in the buffers but are no longer read, and the
// next batch writes over them.
void Context::truncate(int64_t keep) { n_past_ = std::clamp<int64_t>(keep, 0, n_past_); }

// Row i of the last eval(), or its final row when i is negative. The span is empty when no logits
// were kept, as for an encoder. It points into a reused buffer, so the next eval() overwrites or
// moves it.
std::span<const float> Context::logits(int64_t i) const {
  int64_t vocab = model_.hp.n_vocab;
  if (logit_rows_ == 0) return {};
  if (i < 0) i = logit_rows_ - 1;
  return {logits_.data() + i * vocab, static_cast<size_t>(vocab)};
}

// Has a row only if the last eval() was called with keep_hidden; i counts from the first token of
// that call and is not checked here.
std::span<const float> Context::hidden(int64_t i) const {
  int64_t n_embd = model_.hp.n_embd;
  return {hidden_.data() + i * n_embd, static_cast<size_t>(n_embd)};
}

void Context::matmul(const Weight& w, const float* x, int64_t n, float* out) {
  Product product{&w, out};
  matmul_many({&product, 1}, x, n);
}

// Multiplies one matrix by n input rows, with output element r of token t at out[t * rows + r].
// Tasks split the matrix rows, so no two of them write the same element.
void Context::matmul_one(const Weight& w, const float* x, int64_t n, float* out) {
  const Kernels& k = kernels();
  int64_t rows = w.rows, cols = w.cols;
  int threads = pool_.size();
  // Chunks of whole groups of four rows (the row count of the widest tile).
  int64_t chunk = (std::clamp<int64_t>(rows / (threads * 8), 1, 64) + 3) / 4 * 4;
  // With 1000 rows and 8 threads, 1000 / 64 = 15 is rounded up to a chunk of 16, which gives 63
  // tasks. The last one is cut short at the row count.
  int64_t tasks = (rows + chunk - 1) / chunk;
  if (uses_q8_activations(w.type)) {
    int64_t blocks = cols / 32;
    Q8Block* q8 = q8_.data();
    if (n > 1) {
      // All tokens must be quantised before the first row is multiplied, so this is a pass of its
      // own. It fills the shared q8_, replacing whatever an earlier product left there.
      pool_.run(n, [&](int64_t t) { k.quantize_q8(x + t * cols, q8 + t * blocks, cols); });
    } else {
      k.quantize_q8(x, q8, cols);
    }
    pool_.run(tasks, [&](int64_t task) {
      int64_t first = task * chunk, last = std::min(rows, first + chunk);
      quant_rows(w, q8, n, first, last, out);
    });
  } else {
    FloatDot dot = k.float_dot(w.type);
    pool_.run(tasks, [&](int64_t task) {
      int64_t first = task * chunk, last = std::min(rows, first + chunk);
      for (int64_t t = 0; t < n; ++t) {
        for (int64_t r = first; r < last; ++r) out[t * rows + r] = dot(w.row(r), x + t * cols, cols);
      }
    });
  }
}

// Multiplies rows first to last - 1 by all n quantised tokens on the calling thread, using tiles
// where the type has them. It only writes its own row range of each token's output, so callers may
// run separate ranges in parallel.
void Context::quant_rows(const Weight& w, const Q8Block* q8, int64_t n, int64_t first, int64_t last, float* out) {
  const Kernels& k = kernels();
  int64_t rows = w.rows, cols = w.cols, blocks = cols / 32;
  QuantDot dot = k.quant_dot(w.type);
  QuantTile tile = k.quant_tile(w.type, n);
  // The tokens a batch tile leaves over go through the one-token tile.
  QuantTile tail = k.quant_tile(w.type, 1);
  const auto* first_row = reinterpret_cast<const uint8_t*>(w.row(first));
  int64_t t = 0;
  if (tile.fn != nullptr && tile.tokens > 1) {
    // Takes whole groups of tokens. With n = 10 and a tile of 4 tokens, two calls cover tokens 0
    // to 7 and the loop below handles 8 and 9.
    for (; t + tile.tokens <= n; t += tile.tokens) {
      tile.fn(first_row, w.row_bytes, last - first, q8 + t * blocks, blocks, cols, out + t * rows + first, rows);
    }
  }
  for (; t < n; ++t) {
    if (tail.fn != nullptr) {
      tail.fn(first_row, w.row_bytes, last - first, q8 + t * blocks, blocks, cols, out + t * rows + first, rows);
    } else {
      for (int64_t r = first; r < last; ++r) out[t * rows + r] = dot(w.row(r), q8 + t * blocks, cols);
    }
  }
}

// The path for one token. All the products must take the same input width, because x is quantised
// once, with the first matrix's column count, and then shared. At least one product is required.
void Context::matvec_many(std::span<const Product> products, const float* x) {
  int64_t cols = products[0].w->cols;
  Q8Block* q8 = q8_.data();
  kernels().quantize_q8(x, q8, cols);
  int threads = pool_.size();
  if (threads == 1) {
    // One call per matrix, so its kernel lays the token out once.
    for (const Product& p : products) quant_rows(*p.w, q8, 1, 0, p.w->rows, p.out);
    return;
  }
  if (products.size() > kMaxProducts) {
    // More products than the stripes can hold are handled in groups. Each recursive call quantises
    // x again into the same buffer, which is harmless because the groups run one after another.
    for (size_t i = 0; i < products.size(); i += kMaxProducts) {
      matvec_many(products.subspan(i, std::min(kMaxProducts, products.size() - i)), x);
    }
    return;
  }
  std::array<int64_t, kMaxProducts> rows{};
  for (size_t i = 0; i < products.size(); ++i) rows[i] = products[i].w->rows;
  // Must finish before the threads start claiming. Each thread then keeps asking for row ranges
  // until none are left, so a thread that is done early can go on with remaining work.
  stripes_.reset(std::span(rows).first(products.size()), threads);
  pool_.run(threads, [&](int64_t) {
    RowStripes::Claim claim;
    while (stripes_.next(ThreadPool::current_thread(), claim)) {
      const Product& p = products[claim.product];
      quant_rows(*p.w, q8, 1, claim.first, claim.last, p.out);
    }
  });
}

// Applies several matrices to the same n tokens, preparing the input once for all of them. A
// non-null silu_up means the real input is the activated x times silu_up, computed token by token
// just before quantising. Only the batch path below honours it, hence the conditions in the
// assert.
void Context::matmul_many(std::span<const Product> products, const float* x, int64_t n, const float* silu_up) {
  const Kernels& k = kernels();
  // Float weights keep the plain per-matrix path; one token (generation) has its own.
  bool quantised = std::ranges::all_of(products, [](const Product& p) { return uses_q8_activations(p.w->type); });
  assert(silu_up == nullptr || (n > 1 && quantised && products.size() == 1 && k.silu_mul != nullptr));
  if (n == 1 && quantised) {
    matvec_many(products, x);
    return;
  }
  if (n == 1 || !quantised) {
    for (const Product& p : products) matmul_one(*p.w, x, n, p.out);
    return;
  }
  int64_t cols = products[0].w->cols, blocks = cols / 32;
  Q8Block* q8 = q8_.data();
  // The batch kernels repack each chunk of weight rows once for all the
  // tokens, which pays off from a few tokens on; the matrices may need two
  // (a Q6_K value matrix beside Q4_K ones). Types without one go through the tiles.
  struct Layout {
    const BatchKernel* batch = nullptr;
    uint8_t* prepared = nullptr;
    size_t line = 0;
  };
  std::array<Layout, 2> layouts{};
  auto layout_of = [&](const BatchKernel* batch) -> const Layout* {
    // Finds the layout prepared for a kernel. A null result means no repacking: the type has no
    // batch kernel, the batch is too small, or both places were already taken by other kernels.
    for (const Layout& layout : layouts) {
      if (batch != nullptr && layout.batch == batch) return &layout;
    }
    return nullptr;
  };
  int64_t padded = n;
  if (n >= kBatchMinTokens) {
    size_t used = 0;
    for (const Product& p : products) {
      const BatchKernel* batch = k.batch_kernel(p.w->type);
      // Matrices sharing a kernel share one layout of the tokens. A third distinct kernel finds no
      // place and its matrix goes through the tiles instead.
      if (batch == nullptr || layout_of(batch) != nullptr || used == layouts.size()) continue;
      layouts[used++].batch = batch;
      // Token counts are rounded up to the kernel's group: 10 tokens with groups of 8 become 16.
      // With two kernels the larger result is used for both.
      padded = std::max<int64_t>(padded, (n + batch->tokens - 1) / batch->tokens * batch->tokens);
    }
    for (size_t i = 0; i < used; ++i) {
      layouts[i].line = layouts[i].batch->packed_bytes(cols);
      size_t lines = padded * layouts[i].line / sizeof(PackedLine);
      PreparedBuffer& buffer = prepared_[i];
      if (buffer.capacity < lines) {
        // Room for a whole batch of this width at once, left uninitialised.
        int64_t batch_tokens = std::max(padded, (options_.n_batch + layouts[i].batch->tokens - 1) /
                                                    layouts[i].batch->tokens * layouts[i].batch->tokens);
        buffer.capacity = std::max(lines, batch_tokens * layouts[i].line / sizeof(PackedLine));
        // The old buffer is released before the new one is allocated, so the two never exist
        // together. Its contents are rebuilt for each product, so nothing needs copying over.
        buffer.lines.reset();
        buffer.lines.reset(new PackedLine[buffer.capacity]);
      }
      layouts[i].prepared = reinterpret_cast<uint8_t*>(buffer.lines.get());
    }
  }
  // Each token is quantised and laid out for the batch kernels by one task.
  pool_.run(padded, [&](int64_t t) {
    if (t < n && silu_up != nullptr) {
      // x is const and must keep its values, so the activation works on a copy. The vector is per
      // thread and keeps its capacity between tokens.
      thread_local std::vector<float> activated;
      activated.assign(x + t * cols, x + (t + 1) * cols);
      k.silu_mul(activated.data(), silu_up + t * cols, cols);
      k.quantize_q8(activated.data(), q8 + t * blocks, cols);
    } else if (t < n) {
      k.quantize_q8(x + t * cols, q8 + t * blocks, cols);
    }
    for (const Layout& layout : layouts) {
      if (layout.batch == nullptr) continue;
      // Tokens from n up to padded have no quantised blocks; a null source asks the kernel for a
      // filler entry, so that its last group is complete.
      layout.batch->prepare(t < n ? q8 + t * blocks : nullptr, cols, layout.prepared + t * layout.line);
    }
  });
  // Tasks: chunks of rows of each matrix in turn, so every thread streams
  // rows of its own through the whole batch.
  struct Plan {
    const Product* product;
    const Layout* layout;
    int64_t chunk, first_task;
    // From this task on (counted within the product) chunks of kBatchTailRows rows.
    int64_t tail_task = INT64_MAX;
    // First row of a task counted within its product: full chunks up to tail_task, short ones
    // after it. The row after a task's last is rows_of(local + 1), so the ranges join without
    // gaps.
    int64_t rows_of(int64_t local) const {
      if (local < tail_task) return local * chunk;
      return tail_task * chunk + (local - tail_task) * kBatchTailRows;
    }
  };
  std::array<Plan, kMaxProducts> plans{};
  if (products.size() > plans.size()) {
    // The fallback quantises the tokens again for each matrix, so it gives the same products
    // without relying on the layouts above.
    for (const Product& p : products) matmul_one(*p.w, x, n, p.out);
    return;
  }
  int64_t tasks = 0;
  int threads = pool_.size();
  for (size_t i = 0; i < products.size(); ++i) {
    const Weight& w = *products[i].w;
    const Layout* layout = layout_of(k.batch_kernel(w.type));
    int64_t batch_chunk = cols <= kBatchLongRow ? kBatchChunkRows : kBatchLongRowChunkRows;
    int64_t chunk = layout != nullptr ? batch_chunk
                                      : (std::clamp<int64_t>(w.rows / (threads * 8), 1, 64) + 3) / 4 * 4;
    plans[i] = {&products[i], layout, chunk, tasks};
    if (layout != nullptr && i + 1 == products.size()) {
      // Roughly one full chunk per thread is left for the tail of the last matrix. With 4096 rows,
      // 8 threads and chunks of 64, tail_task is (4096 - 512) / 64 = 56; the remaining 512 rows
      // make 32 tasks of 16, 88 in all.
      int64_t tail_task = std::max<int64_t>(0, w.rows - threads * chunk) / chunk;
      plans[i].tail_task = tail_task;
      tasks += tail_task + (w.rows - tail_task * chunk + kBatchTailRows - 1) / kBatchTailRows;
    } else {
      tasks += (w.rows + chunk - 1) / chunk;
    }
  }
  pool_.run(tasks, [&](int64_t task) {
    // Task numbers run through the products in order, so the owner is the last plan whose
    // first_task is not above this one.
    size_t i = 0;
    while (i + 1 < products.size() && plans[i + 1].first_task <= task) ++i;
    const Plan& plan = plans[i];
    const Weight& w = *plan.product->w;
    int64_t local = task - plan.first_task;
    int64_t first = plan.rows_of(local), last = std::min(w.rows, plan.rows_of(local + 1));
    if (plan.layout == nullptr) {
      quant_rows(w, q8, n, first, last, plan.product->out);
      return;
    }
    const BatchKernel& batch = *plan.layout->batch;
    thread_local std::vector<PackedLine> repacked;
    // Rounded up to whole groups of the kernel's rows, because the repacked form has room for
    // complete groups even when the chunk ends inside one.
    int64_t padded_rows = (last - first + batch.rows - 1) / batch.rows * batch.rows;
    size_t lines = padded_rows * plan.layout->line / sizeof(PackedLine);
    if (repacked.size() < lines) repacked.resize(lines);
    auto* buffer = reinterpret_cast<uint8_t*>(repacked.data());
    // Repacking happens once per chunk, and the multiply then passes over all n tokens. The output
    // starts at this chunk's first row and steps by the full row count from token to token.
    batch.repack(w.type, reinterpret_cast<const uint8_t*>(w.row(first)), w.row_bytes, last - first, cols, buffer);
    batch.multiply(buffer, last - first, plan.layout->prepared, n, cols, plan.product->out + first, w.rows);
  });
}

// Writes token t of the batch to cache position start + t. Different tokens touch different rows,
// so this can be called from parallel tasks.
void Context::store_kv(int64_t layer, int64_t t, int64_t start) {
  int64_t kv_dim = model_.hp.n_head_kv * model_.hp.head_dim;
  store_row(options_.cache_k, k_.data() + t * kv_dim, k_cache_[layer].data() + (start + t) * k_row_bytes_, kv_dim);
  store_row(options_.cache_v, v_.data() + t * kv_dim, v_cache_[layer].data() + (start + t) * v_row_bytes_, kv_dim);
}

// Computes softmax-weighted sums of cached values for every query of the batch, from q_ into
// attn_. The batch's own keys and values must already be in the cache, because tokens also attend
// to each other and to themselves.
void Context::attention(int64_t layer, int64_t n, int64_t start) {
  const Hyperparameters& hp = model_.hp;
  const Kernels& k = kernels();
  int64_t hd = hp.head_dim, q_dim = hp.n_head * hd;
  int64_t group = hp.n_head / hp.n_head_kv;
  float scale = hp.query_scale;
  float softcap = hp.attn_softcap;
  int64_t window = hp.is_sliding(layer) ? hp.sliding_window : 0;
  int64_t last_visible = start + n - 1;  // for an encoder every token of the pass
  const uint8_t* kc = k_cache_[layer].data();
  const uint8_t* vc = v_cache_[layer].data();
  bool k_q8 = options_.cache_k == CacheType::kQ8_0, v_q8 = options_.cache_v == CacheType::kQ8_0;
  size_t k_head_bytes = row_bytes(options_.cache_k, hd), v_head_bytes = row_bytes(options_.cache_v, hd);
  FloatDot f16_dot = k.float_dot(kF16);
  QuantDot q8_dot = k.quant_dot(kQ8_0);
  int64_t n_ctx = options_.n_ctx;
  // Queries go by blocks against a half-precision cache: each block of keys
  // and values is converted once for all of a prompt's queries, and for
  // all the heads that share it (a generated token's too).
  bool by_blocks = k.block_attention != nullptr && !k_q8 && !v_q8 &&
                   softcap <= 0 && hd % 16 == 0 && hd <= kMaxBlockHeadDim;
  if (by_blocks) {
    int64_t blocks = (n + kAttentionBlockTokens - 1) / kAttentionBlockTokens;
    // With 40 tokens and 8 key/value heads there are 3 blocks and 24 tasks. Tasks 0 to 7 take
    // block 2, tokens 32 to 39, and the last eight take block 0.
    pool_.run(blocks * hp.n_head_kv, [&](int64_t task) {
      // The last tokens (the most keys) first, so the long tasks do not come last.
      int64_t block = blocks - 1 - task / hp.n_head_kv, kvh = task % hp.n_head_kv;
      int64_t t0 = block * kAttentionBlockTokens, count = std::min(kAttentionBlockTokens, n - t0);
      AttentionBlock a;
      // One task covers a group of neighbouring query heads that share key/value head kvh, so both
      // the query and the output start at head kvh * group.
      a.q = q_.data() + t0 * q_dim + kvh * group * hd;
      a.q_stride = q_dim;
      a.tokens = count;
      a.heads = group;
      a.head_dim = hd;
      a.first_pos = start + t0;
      a.k = reinterpret_cast<const uint16_t*>(kc) + kvh * hd;
      a.v = reinterpret_cast<const uint16_t*>(vc) + kvh * hd;
      // Counted in halves rather than bytes. Both caches are half precision on this path, so their
      // rows have the same length and one stride serves keys and values.
      a.kv_stride = static_cast<int64_t>(k_row_bytes_ / 2);
      a.scale = scale;
      a.window = window;
      a.last_visible = hp.encoder ? last_visible : -1;
      a.out = attn_.data() + t0 * q_dim + kvh * group * hd;
      a.out_stride = q_dim;
      k.block_attention(a);
    });
    return;
  }
  pool_.run(n * hp.n_head, [&](int64_t task) {
    thread_local std::vector<float> scores, row;
    thread_local std::vector<Q8Block> q_blocks;
    // With 32 query heads and 8 key/value heads the group is 4, so query head 13 reads key/value
    // head 3.
    int64_t t = task / hp.n_head, h = task % hp.n_head, kvh = h / group;
    int64_t pos = start + t;
    // Scores are indexed by cache position, not from the start of the window, so there must be
    // room for the whole context.
    if (static_cast<int64_t>(scores.size()) < n_ctx) scores.resize(n_ctx);
    if (static_cast<int64_t>(row.size()) < hd) row.resize(hd);
    const float* q = q_.data() + t * q_dim + h * hd;
    if (k_q8) {
      q_blocks.resize(hd / 32);
      k.quantize_q8(q, q_blocks.data(), hd);
    }
    int64_t last = hp.encoder ? last_visible : pos;
    // The window includes the token itself: at position 5000 with a window of 4096 the first
    // visible position is 905.
    int64_t first = window > 0 ? std::max<int64_t>(0, pos - window + 1) : 0;
    float best = -INFINITY;
    for (int64_t s = first; s <= last; ++s) {
      const uint8_t* key = kc + s * k_row_bytes_ + kvh * k_head_bytes;
      float dot = k_q8 ? q8_dot(key, q_blocks.data(), hd) : f16_dot(key, q, hd);
      scores[s] = dot * scale;
      // Squeezes the score smoothly into the range from -softcap to softcap, before the maximum is
      // taken.
      if (softcap > 0) scores[s] = softcap * std::tanh(scores[s] / softcap);
      best = std::max(best, scores[s]);
    }
    float total = 0;
    for (int64_t s = first; s <= last; ++s) {
      // Subtracting the best score makes the largest exponent 0, so the exponential cannot
      // overflow and the total is at least 1. The weights are unchanged by it, since the common
      // factor cancels in the division below.
      scores[s] = std::exp(scores[s] - best);
      total += scores[s];
    }
    float* out = attn_.data() + t * q_dim + h * hd;
    std::fill(out, out + hd, 0.0f);
    for (int64_t s = first; s <= last; ++s) {
      const uint8_t* value = vc + s * v_row_bytes_ + kvh * v_head_bytes;
      float p = scores[s] / total;
      if (v_q8) {
        dequantize_row(kQ8_0, value, row.data(), hd);
        for (int64_t i = 0; i < hd; ++i) out[i] += p * row[i];
      } else {
        k.add_scaled_f16(value, p, out, hd);
      }
    }
  });
}

// Appends tokens to the context. All the checks come before any change, so refused input leaves
// the cache and the earlier results as they were. An empty input succeeds and also leaves them
// alone.
core::Status Context::eval(std::span<const int32_t> tokens, bool all_logits, bool keep_hidden) {
  int64_t total = static_cast<int64_t>(tokens.size());
  if (total == 0) return {};
  if (n_past_ + total > options_.n_ctx) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the tokens do not fit in the context");
  }
  for (int32_t token : tokens) {
    if (token < 0 || token >= model_.hp.n_vocab) {
      return core::fail(core::ErrorKind::kInvalidArgument, "a token id is outside the vocabulary");
    }
  }
  if (model_.position_embd.present() && n_past_ + total > model_.position_embd.rows) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the tokens go past the model's position embeddings");
  }
  int64_t vocab = model_.hp.n_vocab;
  // Without all_logits there is a single row; each batch writes over it, so the last token of the
  // call is what remains.
  logit_rows_ = model_.hp.encoder ? 0 : all_logits ? total : 1;
  if (static_cast<int64_t>(logits_.size()) < logit_rows_ * vocab) logits_.resize(logit_rows_ * vocab);
  hidden_rows_ = keep_hidden ? total : 0;
  if (keep_hidden && static_cast<int64_t>(hidden_.size()) < total * model_.hp.n_embd) {
    hidden_.resize(total * model_.hp.n_embd);
  }
  // With 1200 tokens and batches of 512 this runs 512, 512 and 176 tokens. The offsets 0, 512 and
  // 1024 are passed on as the first output row of each batch.
  for (int64_t done = 0; done < total; done += options_.n_batch) {
    int64_t n = std::min(options_.n_batch, total - done);
    TRY(eval_batch(tokens.data() + done, n, all_logits, keep_hidden, done));
  }
  return {};
}

// Computes the cosine and sine for each batch position and rotated pair ahead of the layers, which
// then all read them. Table 1 starts at n_batch * half whatever n is, and rotate() relies on that
// same offset.
void Context::fill_rope_tables(int64_t n, int64_t start) {
  const Hyperparameters& hp = model_.hp;
  int64_t half = hp.rope_dim / 2;
  for (int table = 0; table < 2; ++table) {
    // Table 1: gemma3's sliding layers, with their own base and no scaling.
    if (table == 1 && hp.sliding_rope_base <= 0) break;
    double base = table == 0 ? hp.rope_base : hp.sliding_rope_base;
    double position_scale = table == 0 ? hp.rope_freq_scale : 1.0;
    const float* factors = table == 0 ? freq_factors_ : nullptr;
    float magnitude = table == 0 ? hp.rope_attn_factor : 1.0f;
    float* cos_out = rope_cos_.data() + table * options_.n_batch * half;
    float* sin_out = rope_sin_.data() + table * options_.n_batch * half;
    for (int64_t t = 0; t < n; ++t) {
      for (int64_t i = 0; i < half; ++i) {
        // Pair 0 turns by the scaled position itself and later pairs turn more slowly. With base
        // 10000 and rope_dim 4, pair 1 turns by a hundredth of it.
        double theta = static_cast<double>(start + t) * position_scale *
                       std::pow(base, -2.0 * static_cast<double>(i) / static_cast<double>(hp.rope_dim));
        if (factors) theta /= factors[i];
        cos_out[t * half + i] = static_cast<float>(std::cos(theta)) * magnitude;
        sin_out[t * half + i] = static_cast<float>(std::sin(theta)) * magnitude;
      }
    }
  }
}

// Rotates one head's vector in place with the angles of batch token t; fill_rope_tables() must
// have run for this batch. Elements from rope_dim on are left unrotated.
void Context::rotate(float* v, int64_t t, int table) const {
  const Hyperparameters& hp = model_.hp;
  int64_t half = hp.rope_dim / 2;
  const float* c = rope_cos_.data() + (table * options_.n_batch + t) * half;
  const float* s = rope_sin_.data() + (table * options_.n_batch + t) * half;
  for (int64_t i = 0; i < half; ++i) {
    // For rope_dim 8 the adjacent style pairs (0,1), (2,3) and so on, while the other style pairs
    // (0,4), (1,5) and so on.
    int64_t a = hp.rope_style == RopeStyle::kAdjacentPairs ? 2 * i : i;
    int64_t b = hp.rope_style == RopeStyle::kAdjacentPairs ? 2 * i + 1 : i + half;
    float x0 = v[a], x1 = v[b];
    v[a] = x0 * c[i] - x1 * s[i];
    v[b] = x0 * s[i] + x1 * c[i];
  }
}

// Takes normalised input in h_ and leaves the attention output there. Queries, keys and values are
// all computed before h_ is overwritten.
void Context::attention_block(int64_t l, int64_t n, int64_t start, bool use_rope) {
  const Hyperparameters& hp = model_.hp;
  const LayerWeights& w = model_.layers[l];
  int64_t hd = hp.head_dim, q_dim = hp.n_head * hd, kv_dim = hp.n_head_kv * hd;
  int table = hp.sliding_rope_base > 0 && hp.is_sliding(l) ? 1 : 0;
  float qk_eps = hp.encoder ? hp.norm_eps : hp.rms_eps;
  const Product qkv[] = {{&w.wq, q_.data()}, {&w.wk, k_.data()}, {&w.wv, v_.data()}};
  matmul_many(qkv, h_.data(), n);
  pool_.run(n, [&](int64_t t) {
    float* q = q_.data() + t * q_dim;
    float* k = k_.data() + t * kv_dim;
    add_bias(q, w.bq, q_dim);
    add_bias(k, w.bk, kv_dim);
    add_bias(v_.data() + t * kv_dim, w.bv, kv_dim);
    for (int64_t h = 0; h < hp.n_head; ++h) {
      // Normalisation works on each head separately and comes before the rotation. Keys go into
      // the cache after both, so cached keys already carry their position and are not rotated
      // again.
      if (w.q_norm.present()) rms_norm(q + h * hd, vector_data(w.q_norm), q + h * hd, hd, qk_eps);
      if (use_rope) rotate(q + h * hd, t, table);
    }
    for (int64_t h = 0; h < hp.n_head_kv; ++h) {
      if (w.k_norm.present()) rms_norm(k + h * hd, vector_data(w.k_norm), k + h * hd, hd, qk_eps);
      if (use_rope) rotate(k + h * hd, t, table);
    }
    store_kv(l, t, start);
  });
  // Needs the loop above to have finished for all tokens, since an encoder's token also reads keys
  // of later positions.
  attention(l, n, start);
  matmul(w.wo, attn_.data(), n, h_.data());
  for (int64_t t = 0; t < n; ++t) add_bias(h_.data() + t * hp.n_embd, w.bo, hp.n_embd);
}

// Takes its input from h_ and leaves the result in h_, using gate_ and up_ as scratch. With a gate
// matrix the hidden values are activation(gate) * up; without one they are the activated output of
// ffn_up plus its bias.
void Context::feed_forward(const LayerWeights& w, int64_t n) {
  const Hyperparameters& hp = model_.hp;
  int64_t n_ff = hp.n_ff;
  // The activations (an exponential or a tanh per element) run on every thread.
  constexpr int64_t kSpan = 2048;
  // Spans cut across tokens, as the activation is elementwise: 4 tokens of 5632 values make 22528
  // / 2048 = 11 spans.
  int64_t spans = (n * n_ff + kSpan - 1) / kSpan;
  auto each_span = [&](auto&& body) {
    pool_.run(spans, [&](int64_t task) {
      for (int64_t i = task * kSpan, end = std::min(n * n_ff, i + kSpan); i < end; ++i) body(i);
    });
  };
  bool silu_into_down = false;
  if (w.ffn_gate.present()) {
    const Product gate_up[] = {{&w.ffn_gate, gate_.data()}, {&w.ffn_up, up_.data()}};
    matmul_many(gate_up, h_.data(), n);
    const Kernels& k = kernels();
    bool silu = hp.activation == Activation::kSilu && k.silu_mul != nullptr;
    // silu(gate) * up can go straight into the down matrix's quantisation,
    // without a pass of its own over both.
    silu_into_down = silu && n > 1 && uses_q8_activations(w.ffn_down.type);
    if (silu && n == 1) {
      // One token's activations cost less than handing them to the threads.
      k.silu_mul(gate_.data(), up_.data(), n_ff);
    } else if (silu && !silu_into_down) {
      pool_.run(spans, [&](int64_t task) {
        int64_t i = task * kSpan;
        k.silu_mul(gate_.data() + i, up_.data() + i, std::min(kSpan, n * n_ff - i));
      });
    } else if (!silu) {
      each_span([&](int64_t i) { gate_[i] = activate(hp.activation, gate_[i]) * up_[i]; });
    }
  } else {
    matmul(w.ffn_up, h_.data(), n, gate_.data());
    for (int64_t t = 0; t < n; ++t) add_bias(gate_.data() + t * n_ff, w.b_up, n_ff);
    each_span([&](int64_t i) { gate_[i] = activate(hp.activation, gate_[i]); });
  }
  // Here gate_ still holds raw values. The product applies the activation and the multiplication
  // by up_ while quantising, so neither may have been done earlier.
  if (silu_into_down) {
    const Product down{&w.ffn_down, h_.data()};
    matmul_many({&down, 1}, gate_.data(), n, up_.data());
  } else {
    matmul(w.ffn_down, gate_.data(), n, h_.data());
  }
  for (int64_t t = 0; t < n; ++t) add_bias(h_.data() + t * hp.n_embd, w.b_down, hp.n_embd);
}

// Runs one batch through all layers of a decoder; base_row is the batch's offset within the eval()
// call and places its rows in the kept outputs.
core::Status Context::eval_batch(const int32_t* tokens, int64_t n, bool all_logits, bool keep_hidden,
                                 int64_t base_row) {
  if (model_.hp.encoder) return encode_batch(tokens, n, keep_hidden, base_row);
  const Hyperparameters& hp = model_.hp;
  int64_t n_embd = hp.n_embd;
  int64_t start = n_past_;
  int64_t total_rows_before = base_row;

  for (int64_t t = 0; t < n; ++t) {
    float* x = x_.data() + t * n_embd;
    dequantize_row(model_.token_embd.type, model_.token_embd.row(tokens[t]), x, n_embd);
    if (hp.embed_scale != 1.0f) {
      for (int64_t i = 0; i < n_embd; ++i) x[i] *= hp.embed_scale;
    }
  }
  fill_rope_tables(n, start);

  for (int64_t l = 0; l < hp.n_layer; ++l) {
    const LayerWeights& w = model_.layers[l];
    // Per token, on every thread: the norm before a block, and after it the
    // block's own output norm (gemma) and the residual sum.
    auto norm_into_h = [&](const Weight& norm) {
      pool_.run(n, [&](int64_t t) {
        rms_norm(x_.data() + t * n_embd, vector_data(norm), h_.data() + t * n_embd, n_embd, hp.rms_eps);
      });
    };
    // The residual sum and the next block's norm go in the same task.
    auto add_h_to_x = [&](const Weight& post_norm, const Weight* next_norm) {
      pool_.run(n, [&](int64_t t) {
        float* h = h_.data() + t * n_embd;
        float* x = x_.data() + t * n_embd;
        if (post_norm.present()) rms_norm(h, vector_data(post_norm), h, n_embd, hp.rms_eps);
        for (int64_t i = 0; i < n_embd; ++i) x[i] += h[i];
        if (next_norm != nullptr) rms_norm(x, vector_data(*next_norm), h, n_embd, hp.rms_eps);
      });
    };
    // Only the first layer needs this separate pass. For later layers the previous add_h_to_x has
    // already put the normalised input into h_.
    if (l == 0) norm_into_h(w.attn_norm);
    attention_block(l, n, start, true);
    add_h_to_x(w.post_attn_norm, &w.ffn_norm);
    feed_forward(w, n);
    // After the last layer there is no next norm to apply; the output norm further down reads x_
    // instead.
    add_h_to_x(w.post_ffn_norm, l + 1 < hp.n_layer ? &model_.layers[l + 1].attn_norm : nullptr);
  }
  // Advanced only once all layers have stored this batch's keys and values, because start must be
  // the same for each layer.
  n_past_ = start + n;

  // Final norm; the logits of the rows asked for.
  int64_t first = all_logits || keep_hidden ? 0 : n - 1;
  // When only the last logits are wanted, the other tokens need no final norm and their rows of h_
  // are not read again.
  for (int64_t t = first; t < n; ++t) {
    rms_norm(x_.data() + t * n_embd, vector_data(model_.output_norm), h_.data() + t * n_embd, n_embd, hp.rms_eps);
  }
  if (keep_hidden) {
    std::memcpy(hidden_.data() + total_rows_before * n_embd, h_.data(), n * n_embd * sizeof(float));
  }
  int64_t vocab = hp.n_vocab;
  float* logits_out = logits_.data() + (all_logits ? total_rows_before * vocab : 0);
  int64_t logit_rows = all_logits ? n : 1;
  if (all_logits) {
    // One token at a time keeps the scratch small; only tests and scoring ask for this.
    for (int64_t t = 0; t < n; ++t) {
      // Single-token products reuse q8_ but do not touch h_, so the normalised rows still waiting
      // there stay intact.
      matmul(model_.output, h_.data() + t * n_embd, 1, logits_out + t * vocab);
    }
  } else {
    matmul(model_.output, h_.data() + (n - 1) * n_embd, 1, logits_out);
  }
  if (hp.final_softcap > 0) {
    float cap = hp.final_softcap;
    for (int64_t i = 0; i < logit_rows * vocab; ++i) logits_out[i] = cap * std::tanh(logits_out[i] / cap);
  }
  return {};
}

// The encoder's counterpart of eval_batch(). Embeddings are summed and normalised, then each layer
// adds its block's output to x_ and normalises the sum, so the norm comes after the block rather
// than before. It produces no logits.
core::Status Context::encode_batch(const int32_t* tokens, int64_t n, bool keep_hidden, int64_t base_row) {
  const Hyperparameters& hp = model_.hp;
  int64_t n_embd = hp.n_embd;
  int64_t start = n_past_;
  // Free to borrow here, as the feed-forward step that fills up_ has not started yet.
  auto& row = up_;  // scratch of at least n_embd
  for (int64_t t = 0; t < n; ++t) {
    float* x = x_.data() + t * n_embd;
    dequantize_row(model_.token_embd.type, model_.token_embd.row(tokens[t]), x, n_embd);
    if (model_.token_types.present()) {  // every token is of the first type
      dequantize_row(model_.token_types.type, model_.token_types.row(0), row.data(), n_embd);
      for (int64_t i = 0; i < n_embd; ++i) x[i] += row[i];
    }
    if (model_.position_embd.present()) {
      dequantize_row(model_.position_embd.type, model_.position_embd.row(start + t), row.data(), n_embd);
      for (int64_t i = 0; i < n_embd; ++i) x[i] += row[i];
    }
    layer_norm(x, vector_data(model_.embd_norm), vector_data(model_.embd_norm_b), x, n_embd, hp.norm_eps);
  }
  // Models without position embeddings place tokens by rotation (nomic-bert).
  bool use_rope = !model_.position_embd.present();
  if (use_rope) fill_rope_tables(n, start);
  for (int64_t l = 0; l < hp.n_layer; ++l) {
    const LayerWeights& w = model_.layers[l];
    // The blocks overwrite h_ with their output, so they get a copy while x_ keeps the values the
    // result is added to.
    std::memcpy(h_.data(), x_.data(), n * n_embd * sizeof(float));
    attention_block(l, n, start, use_rope);
    for (int64_t t = 0; t < n; ++t) {
      float* x = x_.data() + t * n_embd;
      const float* h = h_.data() + t * n_embd;
      for (int64_t i = 0; i < n_embd; ++i) x[i] += h[i];
      layer_norm(x, vector_data(w.attn_out_norm), vector_data(w.attn_out_norm_b), x, n_embd, hp.norm_eps);
    }
    std::memcpy(h_.data(), x_.data(), n * n_embd * sizeof(float));
    feed_forward(w, n);
    for (int64_t t = 0; t < n; ++t) {
      float* x = x_.data() + t * n_embd;
      const float* h = h_.data() + t * n_embd;
      for (int64_t i = 0; i < n_embd; ++i) x[i] += h[i];
      layer_norm(x, vector_data(w.out_norm), vector_data(w.out_norm_b), x, n_embd, hp.norm_eps);
    }
  }
  n_past_ = start + n;
  // x_ already went through the last layer's closing norm, so it is kept as it is.
  if (keep_hidden) std::memcpy(hidden_.data() + base_row * n_embd, x_.data(), n * n_embd * sizeof(float));
  return {};
}

// Writes layer after layer, the keys of the first n_past_ positions and then their values, in the
// cache's own storage format. restore_cache() reads the same order, so the two must change
// together.
std::vector<uint8_t> Context::save_cache() const {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(n_past_) * cache_row_bytes() * k_cache_.size());
  for (size_t l = 0; l < k_cache_.size(); ++l) {
    out.insert(out.end(), k_cache_[l].begin(), k_cache_[l].begin() + n_past_ * k_row_bytes_);
    out.insert(out.end(), v_cache_[l].begin(), v_cache_[l].begin() + n_past_ * v_row_bytes_);
  }
  return out;
}

core::Status Context::restore_cache(std::span<const uint8_t> bytes, int64_t n_tokens) {
  // The exact size is required before anything is copied, so the reads below stay inside bytes and
  // the writes inside the buffers. A refusal leaves the current cache and n_past_ untouched.
  if (n_tokens < 0 || n_tokens > options_.n_ctx ||
      bytes.size() != static_cast<size_t>(n_tokens) * cache_row_bytes() * k_cache_.size()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "the saved cache does not fit this context");
  }
  const uint8_t* p = bytes.data();
  for (size_t l = 0; l < k_cache_.size(); ++l) {
    std::memcpy(k_cache_[l].data(), p, n_tokens * k_row_bytes_);
    p += n_tokens * k_row_bytes_;
    std::memcpy(v_cache_[l].data(), p, n_tokens * v_row_bytes_);
    p += n_tokens * v_row_bytes_;
  }
  n_past_ = n_tokens;
  return {};
}

}  // namespace velto::engine_server
