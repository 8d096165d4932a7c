// The engine's arithmetic against the numpy reference of reference_forward.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "core/text.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/quant.h"
#include "engine/model/context.h"
#include "engine/model/layer_math.h"
#include "engine/model/model.h"
#include "engine_server/model_fixture.h"
#include "gguf/tensor_types.h"

namespace velto::engine_server {
namespace {

std::string reference_script() { return std::string(VELTO_SOURCE_DIR) + "/tests/engine_server/reference_forward.py"; }

std::vector<float> reference_floats(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", reference_script()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = -1;
  std::string raw = test::run_command(argv, &status);
  EXPECT_EQ(status, 0);
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

std::unique_ptr<Model> load(const std::filesystem::path& path) {
  auto model = load_model(path, {});
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : nullptr;
}

const char* kAllTypes[] = {"f32", "f16", "bf16", "q8_0", "q4_0", "q4_1", "q5_0",
                           "q5_1", "q2_k", "q3_k", "q4_k", "q5_k", "q6_k"};

// Rows of 256 so the K-quant types apply too.
std::filesystem::path block_model(const char* type) {
  return test::make_model(std::string("dequant-") + type + ".gguf",
                          {"--type", type, "--n-embd", "256", "--n-head", "4", "--n-layer", "1",
                           "--n-ff", "256", "--seed", "7"});
}

TEST(Dequantisation, MatchesTheReferenceBitForBit) {
  for (const char* type : kAllTypes) {
    auto path = block_model(type);
    auto model = load(path);
    ASSERT_TRUE(model);
    const Weight& w = model->layers[0].wq;
    std::vector<float> ours(w.rows * w.cols);
    for (int64_t r = 0; r < w.rows; ++r) ASSERT_TRUE(dequantize_row(w.type, w.row(r), ours.data() + r * w.cols, w.cols));
    std::vector<float> expected = reference_floats({path.string(), "dequant", "blk.0.attn_q.weight"});
    ASSERT_EQ(expected.size(), ours.size()) << type;
    EXPECT_EQ(std::memcmp(expected.data(), ours.data(), ours.size() * 4), 0) << type;
  }
}

// Every kernel set this processor runs agrees with the plain one: the
// quantisation of activations bit for bit, and each dot product and tile
// within rounding. Rows of 256 so the K-quant types apply too, 512 so the
// kernels step from one super-block to the next, and 288, 320 and 416
// columns (groups of four blocks, an odd number of them, and one or two
// blocks over; rows at every 8-byte offset) for the kernels that take blocks
// in pairs and fours.
TEST(Kernels, EveryKernelSetAgreesWithThePlainOne) {
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0, 1);
  auto near = [](float plain) { return 1e-4 * (1 + std::fabs(plain)); };
  for (const Kernels* set : supported_kernel_sets()) {
    SCOPED_TRACE(set->name);
    std::vector<float> x(288 * 3);
    for (float& v : x) v = normal(random);
    std::fill(x.begin() + 32, x.begin() + 64, 0.0f);  // a block of zeros keeps its zero scale
    std::vector<Q8Block> plain_q8(x.size() / 32), fast_q8(x.size() / 32);
    quantize_q8(x.data(), plain_q8.data(), static_cast<int64_t>(x.size()));
    set->quantize_q8(x.data(), fast_q8.data(), static_cast<int64_t>(x.size()));
    EXPECT_EQ(std::memcmp(plain_q8.data(), fast_q8.data(), plain_q8.size() * sizeof(Q8Block)), 0);

    // Attention's weighted sum of cached values (a length with a remainder).
    std::vector<uint16_t> halves(100);
    for (auto& h : halves) h = float_to_half(normal(random));
    std::vector<float> plain_sum(halves.size(), 0.5f), fast_sum(halves.size(), 0.5f);
    scalar_add_scaled_f16(halves.data(), 0.3f, plain_sum.data(), 100);
    set->add_scaled_f16(halves.data(), 0.3f, fast_sum.data(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(plain_sum[i], fast_sum[i], 1e-5) << "value " << i;

    // The gated activation, over a length with a remainder and inputs far
    // past where the exponential overflows either way.
    if (set->silu_mul != nullptr) {
      std::vector<float> gate(37), up(37);
      for (int i = 0; i < 37; ++i) {
        gate[i] = i < 4 ? std::array{-200.0f, -90.0f, 90.0f, 200.0f}[i] : 6 * normal(random);
        up[i] = normal(random);
      }
      std::vector<float> fast = gate;
      set->silu_mul(fast.data(), up.data(), 37);
      for (int i = 0; i < 37; ++i) {
        float plain = activate(Activation::kSilu, gate[i]) * up[i];
        EXPECT_NEAR(plain, fast[i], 1e-6 * (1 + std::fabs(plain))) << "input " << gate[i];
      }
    }
  }

  for (const char* type : kAllTypes) {
    for (const char* width : {"256", "288", "320", "416", "512", "768"}) {
      // K-quant rows are whole super-blocks of 256 (768: pairs of them and one more).
      if (std::stoi(width) % 256 != 0 && std::string(type).ends_with("_k")) continue;
      SCOPED_TRACE(std::string(type) + ", " + width + " columns");
      auto path = test::make_model(std::string("kernels-") + type + "-" + width + ".gguf",
                                   {"--type", type, "--n-embd", width, "--n-head", "4", "--n-layer", "1",
                                    "--n-ff", "256", "--seed", "7"});
      auto model = load(path);
      ASSERT_TRUE(model);
      const Weight& w = model->layers[0].wq;
      int64_t blocks = w.cols / 32;
      // Eight activation rows and the plain products of each with the weight rows.
      std::vector<Q8Block> q8(8 * blocks);
      std::vector<float> xs(8 * w.cols);
      for (float& v : xs) v = normal(random);
      for (int t = 0; t < 8; ++t) quantize_q8(xs.data() + t * w.cols, q8.data() + t * blocks, w.cols);
      auto plain = [&](int64_t r, int t) {
        return uses_q8_activations(w.type) ? scalar_quant_dot(w.type)(w.row(r), q8.data() + t * blocks, w.cols)
                                           : scalar_float_dot(w.type)(w.row(r), xs.data() + t * w.cols, w.cols);
      };
      for (const Kernels* set : supported_kernel_sets()) {
        SCOPED_TRACE(set->name);
        for (int64_t r = 0; r < 4; ++r) {
          float fast = uses_q8_activations(w.type) ? set->quant_dot(w.type)(w.row(r), q8.data(), w.cols)
                                                   : set->float_dot(w.type)(w.row(r), xs.data(), w.cols);
          EXPECT_NEAR(plain(r, 0), fast, near(plain(r, 0))) << "row " << r;
        }
        if (!uses_q8_activations(w.type)) continue;
        // The tile the set picks for one token and for a prompt's batch, over
        // five rows (groups of the tile's own row count and a remainder).
        for (int64_t tokens : {1, 8}) {
          QuantTile tile = set->quant_tile(w.type, tokens);
          if (tile.fn == nullptr) continue;
          ASSERT_LE(tile.tokens, 8);
          std::vector<float> out(tile.tokens * 16, NAN);
          tile.fn(reinterpret_cast<const uint8_t*>(w.row(1)), w.row_bytes, 5, q8.data(), blocks, w.cols, out.data(),
                  16);
          for (int t = 0; t < tile.tokens; ++t) {
            for (int r = 0; r < 5; ++r) {
              EXPECT_NEAR(plain(1 + r, t), out[t * 16 + r], near(plain(1 + r, t)))
                  << tile.tokens << "-token tile, row " << r << " token " << t;
            }
            EXPECT_TRUE(std::isnan(out[t * 16 + 5])) << "a row past the tile was written";
          }
        }
      }
    }
  }
}

// The batch kernels (weight rows repacked per chunk, tokens laid out once)
// against the plain dot products: five rows and eleven tokens (neither a
// whole number of tiles), on rows that end in a partly used group of
// sixteen blocks, alone (288, 256) or after more groups than one slice
// of a long row holds (2080, 2304).
TEST(Kernels, BatchKernelsAgreeWithThePlainDotProducts) {
  struct alignas(64) Line {
    uint8_t bytes[64];
  };
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0, 1);
  constexpr int kRows = 5, kTokens = 11, kOutStride = 8;
  auto has_batch_kernel = [](const char* name) {
    for (uint32_t id = 0; id < 32; ++id) {
      if (core::to_lower_ascii(gguf::tensor_type_name(id)) != name) continue;
      return std::ranges::any_of(supported_kernel_sets(),
                                 [&](const Kernels* set) { return set->batch_kernel(id) != nullptr; });
    }
    return false;
  };
  for (const char* type : kAllTypes) {
    if (!has_batch_kernel(type)) continue;
    for (const char* width : {"288", "2080", "256", "2304"}) {
      bool k_quant = std::string(type).ends_with("_k");
      bool k_width = std::string(width) == "256" || std::string(width) == "2304";
      if (k_quant != k_width) continue;
      SCOPED_TRACE(std::string(type) + ", " + width + " columns");
      auto path = test::make_model(std::string("batch-") + type + "-" + width + ".gguf",
                                   {"--type", type, "--n-embd", width, "--n-head", "4", "--n-layer", "1",
                                    "--n-ff", "256", "--seed", "9"});
      auto model = load(path);
      ASSERT_TRUE(model);
      const Weight& w = model->layers[0].wq;
      int64_t blocks = w.cols / 32;
      std::vector<float> xs(kTokens * w.cols);
      for (float& v : xs) v = normal(random);
      std::vector<Q8Block> q8(kTokens * blocks);
      for (int t = 0; t < kTokens; ++t) quantize_q8(xs.data() + t * w.cols, q8.data() + t * blocks, w.cols);
      for (const Kernels* set : supported_kernel_sets()) {
        const BatchKernel* batch = set->batch_kernel(w.type);
        if (batch == nullptr) continue;
        SCOPED_TRACE(set->name);
        size_t line = batch->packed_bytes(w.cols);
        int64_t rows = (kRows + batch->rows - 1) / batch->rows * batch->rows;
        int64_t tokens = (kTokens + batch->tokens - 1) / batch->tokens * batch->tokens;
        std::vector<Line> weights(rows * line / 64), prepared(tokens * line / 64);
        auto* weight_bytes = reinterpret_cast<uint8_t*>(weights.data());
        auto* token_bytes = reinterpret_cast<uint8_t*>(prepared.data());
        batch->repack(w.type, reinterpret_cast<const uint8_t*>(w.row(0)), w.row_bytes, kRows, w.cols, weight_bytes);
        for (int64_t t = 0; t < tokens; ++t) {
          batch->prepare(t < kTokens ? q8.data() + t * blocks : nullptr, w.cols, token_bytes + t * line);
        }
        std::vector<float> out(kTokens * kOutStride, NAN);
        batch->multiply(weight_bytes, kRows, token_bytes, kTokens, w.cols, out.data(), kOutStride);
        for (int t = 0; t < kTokens; ++t) {
          for (int r = 0; r < kRows; ++r) {
            float plain = scalar_quant_dot(w.type)(w.row(r), q8.data() + t * blocks, w.cols);
            EXPECT_NEAR(plain, out[t * kOutStride + r], 1e-4 * (1 + std::fabs(plain))) << "row " << r << " token " << t;
          }
          EXPECT_TRUE(std::isnan(out[t * kOutStride + kRows])) << "a row past the last was written";
        }
      }
    }
  }
}

// Prompt attention by blocks of queries against a plain softmax over the
// same half-precision cache: queries from the first position and after a
// cached prefix (more than one block of keys), grouped heads, a sliding
// window, and an encoder's queries that see every key of the pass.
TEST(Kernels, BlockAttentionMatchesAPlainSoftmax) {
  struct Case {
    int64_t tokens, first_pos, heads, head_dim, window;
    bool encoder;
  };
  // The last: one generated token's four heads sharing a key/value head, past a sliding window.
  const Case cases[] = {{5, 0, 4, 64, 0, false}, {19, 20, 2, 32, 0, false}, {7, 30, 1, 16, 9, false},
                        {6, 0, 2, 48, 0, true},  {3, 17, 2, 160, 0, false}, {1, 40, 4, 64, 16, false}};
  std::mt19937 random(13);
  std::normal_distribution<float> normal(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tokens) + " tokens from " + std::to_string(c.first_pos) + ", window " +
                 std::to_string(c.window) + (c.encoder ? ", encoder" : ""));
    int64_t hd = c.head_dim, positions = c.first_pos + c.tokens, q_stride = c.heads * hd + 8;
    int64_t kv_stride = hd + 16;  // a row of the cache holds other heads too
    std::vector<float> q(c.tokens * q_stride);
    for (float& v : q) v = normal(random);
    std::vector<uint16_t> k(positions * kv_stride), v(positions * kv_stride);
    for (auto& h : k) h = float_to_half(normal(random));
    for (auto& h : v) h = float_to_half(normal(random));
    float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    for (const Kernels* set : supported_kernel_sets()) {
      if (set->block_attention == nullptr) continue;
      SCOPED_TRACE(set->name);
      std::vector<float> out(c.tokens * q_stride, NAN);
      AttentionBlock a;
      a.q = q.data();
      a.q_stride = q_stride;
      a.tokens = c.tokens;
      a.heads = c.heads;
      a.head_dim = hd;
      a.first_pos = c.first_pos;
      a.k = k.data();
      a.v = v.data();
      a.kv_stride = kv_stride;
      a.scale = scale;
      a.window = c.window;
      a.last_visible = c.encoder ? positions - 1 : -1;
      a.out = out.data();
      a.out_stride = q_stride;
      set->block_attention(a);
      for (int64_t t = 0; t < c.tokens; ++t) {
        int64_t pos = c.first_pos + t;
        int64_t last = c.encoder ? positions - 1 : pos;
        int64_t first = c.window > 0 ? std::max<int64_t>(0, pos - c.window + 1) : 0;
        for (int64_t h = 0; h < c.heads; ++h) {
          const float* qv = q.data() + t * q_stride + h * hd;
          std::vector<double> weights;
          double best = -INFINITY, total = 0;
          for (int64_t s = first; s <= last; ++s) {
            double dot = 0;
            for (int64_t d = 0; d < hd; ++d) dot += qv[d] * half_to_float(k[s * kv_stride + d]);
            weights.push_back(dot * scale);
            best = std::max(best, weights.back());
          }
          for (double& w : weights) total += w = std::exp(w - best);
          for (int64_t d = 0; d < hd; ++d) {
            double expected = 0;
            for (int64_t s = first; s <= last; ++s) {
              expected += weights[s - first] / total * half_to_float(v[s * kv_stride + d]);
            }
            ASSERT_NEAR(expected, out[t * q_stride + h * hd + d], 1e-5) << "token " << t << " head " << h;
          }
        }
        EXPECT_TRUE(std::isnan(out[t * q_stride + c.heads * hd])) << "written past the heads";
      }
    }
  }
}

struct ForwardCase {
  const char* arch;
  const char* type;
  double tolerance;  // largest logit difference, relative to the largest logit
  std::vector<std::string> extra = {};  // family options for make_gguf.py
};

// Small windows and caps so nine tokens cross them: phi3 with its fused
// matrices and long-context rope factors; gemma2 with soft caps on sliding
// and global layers; gemma3 with six layers (five sliding with their own
// rope, one global with linear rope scaling) and query/key norms.
const std::vector<std::string> kPhi3 = {"--sliding-window", "4", "--long-rope"};
const std::vector<std::string> kGemma2 = {"--sliding-window", "3", "--attn-softcap", "1.0", "--final-softcap", "30"};
// A final cap that bends every logit; near-saturated logits leave greedy
// choices and quantised comparisons without a clear winner, so only here.
const std::vector<std::string> kGemma2TightCap = {"--sliding-window", "3", "--attn-softcap", "1.0", "--final-softcap", "3"};
const std::vector<std::string> kGemma3 = {"--sliding-window", "3", "--rope-scale", "8", "--n-layer", "6"};

// The KV cache holds halves, so even F32 weights differ a little; activations are
// quantised to 8 bits for the block types, hence their looser bounds.
const ForwardCase kForwardCases[] = {
    {"llama", "f32", 1e-3}, {"llama", "f16", 1e-3}, {"llama", "bf16", 1e-3},
    {"llama", "q8_0", 3e-2}, {"llama", "q4_0", 3e-2}, {"llama", "q4_1", 3e-2},
    {"llama", "q5_0", 3e-2}, {"llama", "q5_1", 3e-2}, {"llama", "q2_k", 5e-2},
    {"llama", "q3_k", 5e-2}, {"llama", "q4_k", 3e-2}, {"llama", "q5_k", 3e-2},
    {"llama", "q6_k", 3e-2}, {"qwen2", "f32", 1e-3}, {"qwen3", "f32", 1e-3},
    {"qwen2", "q4_k", 3e-2}, {"phi3", "f32", 1e-3, kPhi3}, {"phi3", "q4_k", 3e-2, kPhi3},
    {"gemma2", "f32", 1e-3, kGemma2TightCap}, {"gemma2", "q8_0", 3e-2, kGemma2}, {"gemma3", "f32", 1e-3, kGemma3},
    {"gemma3", "q4_0", 3e-2, kGemma3},
    // Mixed as the common Q4_K_M files are (Q6_K values and down matrices).
    {"llama", "q4_k", 5e-2, {"--value-type", "q6_k"}},
};

TEST(ForwardPass, LogitsMatchTheReference) {
  ThreadPool pool(4);
  std::vector<int32_t> tokens = {1, 300, 301, 302, 310, 320, 5, 330, 340};
  for (const auto& c : kForwardCases) {
    SCOPED_TRACE(std::string(c.arch) + " " + c.type);
    // 256-wide rows so every block type is used for every matrix.
    std::vector<std::string> args = {"--arch", c.arch, "--type", c.type, "--n-embd", "256", "--n-head", "4",
                                     "--n-head-kv", "2", "--n-ff", "512", "--seed", "11"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string name = std::string("forward-") + c.arch + "-" + c.type;
    for (const std::string& option : c.extra) name += option;  // one file per set of options
    auto path = test::make_model(name + ".gguf", args);
    auto model = load(path);
    ASSERT_TRUE(model);
    std::vector<std::string> reference_args = {path.string(), "logits"};
    for (int32_t t : tokens) reference_args.push_back(std::to_string(t));
    std::vector<float> expected = reference_floats(reference_args);
    int64_t vocab = model->hp.n_vocab;
    ASSERT_EQ(static_cast<int64_t>(expected.size()), vocab * static_cast<int64_t>(tokens.size()));
    // Batches of 4 cross the prompt; one batch of all nine takes the prompt kernels.
    for (int64_t n_batch : {4, 16}) {
      SCOPED_TRACE("batches of " + std::to_string(n_batch));
      Context context(*model, {.n_ctx = 64, .n_batch = n_batch}, pool);
      ASSERT_TRUE(context.eval(tokens, true));
      double largest = 0, worst = 0;
      for (size_t t = 0; t < tokens.size(); ++t) {
        auto ours = context.logits(static_cast<int64_t>(t));
        for (int64_t i = 0; i < vocab; ++i) {
          largest = std::max(largest, std::fabs(static_cast<double>(expected[t * vocab + i])));
          worst = std::max(worst, std::fabs(static_cast<double>(expected[t * vocab + i]) - ours[i]));
        }
      }
      EXPECT_LE(worst / largest, c.tolerance) << "largest difference " << worst << " of " << largest;
    }
  }
}

TEST(ForwardPass, GreedyTokensMatchTheReferenceWithAnEightBitCache) {
  ThreadPool pool(2);
  const std::pair<const char*, std::vector<std::string>> families[] = {
      {"llama", {}}, {"qwen2", {}}, {"phi3", kPhi3}, {"gemma2", kGemma2}, {"gemma3", kGemma3}};
  for (const auto& [arch, extra] : families) {
    std::vector<std::string> make_args = {"--arch", arch, "--type", "f32", "--n-embd", "128", "--n-head", "2",
                                          "--n-head-kv", "1", "--seed", "5"};
    make_args.insert(make_args.end(), extra.begin(), extra.end());
    auto path = test::make_model(std::string("greedy-") + arch + ".gguf", make_args);
    auto model = load(path);
    ASSERT_TRUE(model);
    std::vector<int32_t> prompt = {1, 300, 310, 320};
    std::vector<std::string> args = {path.string(), "greedy", "6"};
    for (int32_t t : prompt) args.push_back(std::to_string(t));
    std::vector<std::string> argv = {"/usr/bin/python3", reference_script()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    std::string expected = test::run_command(argv, &status);
    for (CacheType cache : {CacheType::kF16, CacheType::kQ8_0}) {
      Context context(*model, {.n_ctx = 32, .cache_k = cache, .cache_v = cache}, pool);
      ASSERT_TRUE(context.eval(prompt));
      std::string ours;
      for (int i = 0; i < 6; ++i) {
        auto logits = context.logits();
        int32_t next = static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        ours += (i ? " " : "") + std::to_string(next);
        ASSERT_TRUE(context.eval(std::vector<int32_t>{next}));
      }
      EXPECT_EQ(ours + "\n", expected) << arch << (cache == CacheType::kQ8_0 ? " q8_0 cache" : " f16 cache");
    }
  }
}

TEST(ModelLoading, RefusesWhatItCannotRun) {
  auto broken = test::make_model("load-magic.gguf", {"--corrupt", "magic"});
  auto result = load_model(broken, {});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("invalid magic"), std::string::npos);
  auto missing = load_model(test::model_folder() / "nothing-here.gguf", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("failed to open gguf"), std::string::npos);
}

}  // namespace
}  // namespace velto::engine_server
