/*
 * Turns a GGUF model file into a Model: hyperparameters taken from its metadata, and weights that
 * point into the file's own bytes. load_model opens and parses the file, picks a Family from the
 * architecture name, reads the sizes, lets apply_family_traits add the family's defaults and the
 * file's overrides, then has Binder look up tensors by name and check their shapes. The order
 * matters, because the expected shapes come from the hyperparameters. Model owns the parsed file,
 * so the pointers in the weights last as long as the model does.
 */
#include "engine/model/model.h"

#include <sys/mman.h>

#include <cmath>

#include <spdlog/spdlog.h>

#include "engine/kernels/quant.h"
#include "engine/model/gguf_limits.h"

namespace velto::engine_server {
namespace {

using core::ErrorKind;

// Each failed load leaves with the same error kind, a file that does not exist included, so only
// the message tells the causes apart.
std::unexpected<core::Error> refuse(std::string reason) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(reason));
}

// Looks tensors up by name and hands out Weight views. A Weight holds a bare pointer and no
// ownership, so the file behind the binder must outlive the weights, not just the binder.
class Binder {
 public:
  explicit Binder(const gguf::GgufFile& file) : file_(file) {}

  // A required tensor of exactly `cols` x `rows` (rows 1 for a vector);
  // rows 0 takes whatever number of rows the file has.
  core::Result<Weight> bind(const std::string& name, int64_t cols, int64_t rows, bool required = true) {
    const gguf::TensorInfo* info = file_.tensor(name);
    if (info == nullptr) {
      // An absent optional tensor comes back as an empty Weight. Callers test it with present(),
      // and add_bias skips it.
      if (!required) return Weight{};
      return refuse("the tensor " + name + " is missing (wrong number of tensors)");
    }
    int64_t actual_rows = static_cast<int64_t>(info->rows());
    // From here on rows is the real count, so the F32 rule and the row size below also hold for
    // tensors bound with rows 0.
    if (rows == 0 && actual_rows > 0) rows = actual_rows;
    if (static_cast<int64_t>(info->dims[0]) != cols || actual_rows != rows) {
      return refuse("the tensor " + name + " has the wrong shape");
    }
    // The size test also keeps a tensor without rows from reaching the division by rows below.
    if (!is_supported_weight_type(info->type) || info->byte_size == 0) {
      return refuse("the tensor " + name + " has the unsupported tensor type " +
                    gguf::tensor_type_name(info->type));
    }
    // Single-row tensors are norms, biases and factors, which vector_data reads straight as
    // floats. A quantised one would be read as garbage.
    if (rows == 1 && info->type != static_cast<uint32_t>(gguf::TensorType::kF32)) {
      return refuse("the tensor " + name + " must be F32");
    }
    auto bytes = file_.tensor_bytes(*info);
    Weight w;
    w.type = info->type;
    w.data = bytes.data();
    w.cols = cols;
    w.rows = rows;
    // Dividing the total size works for quantised types too, where a row is not cols times a fixed
    // element size. An F32 tensor of 8 columns and 4 rows has 128 bytes, so 32 per row.
    w.row_bytes = info->byte_size / static_cast<size_t>(rows);
    return w;
  }

  private:
  const gguf::GgufFile& file_;
};

// Accepts 1 to limit, both included. The caps keep later products such as n_head * head_dim far
// from overflow: 1024 * 1024 at most when both come from the file.
core::Result<int64_t> positive(const gguf::GgufFile& file, const std::string& key, int64_t limit) {
  auto value = file.integer(key);
  if (!value) return refuse("the metadata key " + key + " is missing");
  if (*value <= 0 || *value > limit) return refuse("the metadata key " + key + " is out of range");
  return *value;
}

// Rows [first, first + rows) of a matrix, as a matrix of its own.
Weight row_range(const Weight& w, int64_t first, int64_t rows) {
  // Shares the bytes of w and copies nothing. The range is not checked here, so callers must first
  // have bound w with enough rows. With row_bytes 32, first = 2 starts 64 bytes in.
  Weight part = w;
  part.data = w.data + static_cast<size_t>(first) * w.row_bytes;
  part.rows = rows;
  return part;
}

// Switches that decide which tensors are required, how they are split and which scales apply. A
// default Family is a plain llama-style decoder.
struct Family {
  RopeStyle rope = RopeStyle::kAdjacentPairs;
  bool biases = false;       // qwen2: q, k and v biases
  bool qk_norm = false;      // per-head norms of queries and keys
  // nomic-bert sets this as well. There it allows attn_qkv and selects SiLU, but ffn_up is still
  // bound with n_ff rows and no gate is cut from it.
  bool fused = false;        // phi3: attn_qkv and a gate/up ffn_up (separate ones load too)
  bool gemma = false;        // scaled embeddings, norms after attention and feed-forward, GELU
  bool encoder = false;
};

std::optional<Family> family_of(const std::string& arch) {
  if (arch == "llama") return Family{};
  if (arch == "qwen2") return Family{.rope = RopeStyle::kHalves, .biases = true};
  if (arch == "qwen3") return Family{.rope = RopeStyle::kHalves, .qk_norm = true};
  if (arch == "phi3") return Family{.rope = RopeStyle::kHalves, .fused = true};
  if (arch == "gemma2") return Family{.rope = RopeStyle::kHalves, .gemma = true};
  if (arch == "gemma3") return Family{.rope = RopeStyle::kHalves, .qk_norm = true, .gemma = true};
  if (arch == "bert") return Family{.encoder = true};
  if (arch == "nomic-bert") return Family{.rope = RopeStyle::kHalves, .fused = true, .encoder = true};
  return std::nullopt;
}

// Which layers attend through the sliding window, and the family's scales.
void apply_family_traits(const gguf::GgufFile& gguf, const Family& family, Hyperparameters& hp) {
  // Keys are prefixed with the architecture name, so hp.architecture must be set before this runs,
  // as must n_layer, n_embd, n_head, head_dim and n_ctx_train.
  const std::string& a = hp.architecture;
  auto real = [&](const std::string& key, float fallback) {
    return static_cast<float>(gguf.real(a + "." + key).value_or(fallback));
  };
  hp.sliding_window = gguf.integer(a + ".attention.sliding_window").value_or(0);
  hp.pooling_type = gguf.integer(a + ".pooling_type").value_or(-1);
  if (hp.sliding_window < 0) hp.sliding_window = 0;
  // The family's pattern is filled in first, so that a pattern in the file can overwrite it below.
  hp.sliding_layers.assign(hp.n_layer, false);
  for (int64_t i = 0; i < hp.n_layer; ++i) {
    if (a == "phi3") hp.sliding_layers[i] = true;
    if (a == "gemma2") hp.sliding_layers[i] = i % 2 == 0;   // every other layer, from the first
    if (a == "gemma3") hp.sliding_layers[i] = (i + 1) % 6 != 0;  // five sliding, then one global
  }
  // Files that spell the pattern out: a period (the last layer of each is global) or a flag per layer.
  if (const gguf::Value* pattern = gguf.find(a + ".attention.sliding_window_pattern")) {
    if (auto period = pattern->as_integer(); period && *period > 0) {
      // With a period of 6, layers 0 to 4 slide and layer 5 is global. A period of 1 makes every
      // layer global.
      for (int64_t i = 0; i < hp.n_layer; ++i) hp.sliding_layers[i] = i % *period < *period - 1;
    } else if (pattern->integers.size() == static_cast<size_t>(hp.n_layer)) {
      // The flags count only when there is one per layer. With any other number the family's
      // pattern stands.
      for (int64_t i = 0; i < hp.n_layer; ++i) hp.sliding_layers[i] = pattern->integers[i] != 0;
    }
  }
  if (family.gemma) {
    hp.embed_scale = std::sqrt(static_cast<float>(hp.n_embd));
    hp.activation = Activation::kGeluTanh;
    hp.attn_softcap = real("attn_logit_softcapping", 0.0f);
    hp.final_softcap = real("final_logit_softcapping", 0.0f);
    // The 27B models scale queries by the width per head rather than the head size.
    bool wide_heads = (a == "gemma2" && hp.n_layer == 46) || (a == "gemma3" && hp.n_layer == 62);
    // Both operands are integers, so the division drops any remainder: n_embd 4608 with 36 heads
    // gives 128, and a scale of 1/sqrt(128), about 0.088.
    if (wide_heads) hp.query_scale = 1.0f / std::sqrt(static_cast<float>(hp.n_embd / hp.n_head));
  }
  if (a == "gemma3") hp.sliding_rope_base = 10000.0f;
  // A scale given in the file wins over the wide-head one. If the result is still zero or
  // negative, the next line falls back to the head size: head_dim 64 gives 1/8.
  if (auto scale = gguf.real(a + ".attention.scale")) hp.query_scale = static_cast<float>(*scale);
  if (hp.query_scale <= 0) hp.query_scale = 1.0f / std::sqrt(static_cast<float>(hp.head_dim));
  if (gguf.string(a + ".rope.scaling.type").value_or("") == "linear") {
    float factor = real("rope.scaling.factor", 1.0f);
    // A factor of 8 gives a frequency scale of 0.125. Other scaling types leave the scale alone,
    // and a factor of zero or less is ignored before it can be divided by.
    if (factor > 0) hp.rope_freq_scale = 1.0f / factor;
  }
  // Without an original length the trained one stands in. The two are then equal, and load_model
  // derives no attention factor from their ratio.
  hp.n_ctx_orig = gguf.integer(a + ".rope.scaling.original_context_length").value_or(hp.n_ctx_train);
  if (hp.n_ctx_orig <= 0) hp.n_ctx_orig = hp.n_ctx_train;
  if (family.encoder) {
    hp.encoder = true;
    hp.norm_eps = real("attention.layer_norm_epsilon", 1e-12f);
    hp.activation = family.fused ? Activation::kSilu : Activation::kGeluErf;
  }
}

}  // namespace

std::string Model::identity() const {
  return hp.architecture + "/" + file_name + "/" + std::to_string(file_size) + "/" +
         std::to_string(hp.n_layer) + "x" + std::to_string(hp.n_embd) + "/" + std::to_string(hp.n_vocab);
}

core::Result<std::unique_ptr<Model>> load_model(const std::filesystem::path& path, const LoadOptions& options) {
  auto source = options.use_mmap ? gguf::open_mapped_source(path) : gguf::open_loaded_source(path);
  if (!source) {
    if (source.error().kind == ErrorKind::kNotFound) return refuse("failed to open gguf file: no such file");
    return refuse("failed to open gguf file: " + source.error().message);
  }
  auto file = gguf::read_gguf(std::move(*source), engine_gguf_limits());
  if (!file) return refuse(file.error().message);

  auto model = std::make_unique<Model>();
  model->file_ = std::move(*file);
  model->file_name = path.filename().string();
  model->file_size = model->file_.source().size();
  // Refers to the file inside the model, since the local one has just been moved from. The model
  // sits on the heap, so handing over the unique_ptr at the end moves neither the file nor what
  // points into it.
  const gguf::GgufFile& gguf = model->file_;

  auto arch = gguf.string("general.architecture");
  if (!arch) return refuse("the file names no model architecture (general.architecture)");
  Hyperparameters& hp = model->hp;
  hp.architecture = *arch;
  auto family = family_of(hp.architecture);
  if (!family) return refuse("unknown model architecture: '" + hp.architecture + "'");
  hp.rope_style = family->rope;
  const std::string& a = hp.architecture;
  constexpr int64_t kBig = int64_t{1} << 24;
  hp.n_embd = TRY(positive(gguf, a + ".embedding_length", 1 << 16));
  hp.n_layer = TRY(positive(gguf, a + ".block_count", 1024));
  hp.n_head = TRY(positive(gguf, a + ".attention.head_count", 1024));
  // Optional keys are looked up first, so only an absent key takes the default. One that is
  // present but out of range still fails the load. The default gives each query head its own key
  // and value head.
  hp.n_head_kv = gguf.find(a + ".attention.head_count_kv") ? TRY(positive(gguf, a + ".attention.head_count_kv", 1024))
                                                          : hp.n_head;
  hp.n_ff = TRY(positive(gguf, a + ".feed_forward_length", 1 << 20));
  hp.n_ctx_train = gguf.find(a + ".context_length") ? TRY(positive(gguf, a + ".context_length", kBig)) : 4096;
  hp.head_dim = gguf.find(a + ".attention.key_length") ? TRY(positive(gguf, a + ".attention.key_length", 1024))
                                                        : hp.n_embd / hp.n_head;
  // Each key/value head serves a whole number of query heads: 32 over 8 is 4 each, while 32 over 6
  // is refused. The head size must be even because rotary embedding turns values in pairs.
  if (hp.n_head % hp.n_head_kv != 0 || hp.head_dim % 2 != 0) {
    return refuse("unsupported model: the attention heads do not fit together");
  }
  // One head_dim sizes both keys and values, in kv_dim and so in the tensors bound below.
  if (auto value_length = gguf.integer(a + ".attention.value_length"); value_length && *value_length != hp.head_dim) {
    return refuse("unsupported model: keys and values of different sizes");
  }
  hp.rope_dim = gguf.find(a + ".rope.dimension_count") ? TRY(positive(gguf, a + ".rope.dimension_count", 1024))
                                                        : hp.head_dim;
  if (hp.rope_dim > hp.head_dim || hp.rope_dim % 2 != 0) return refuse("unsupported model: bad rope dimension");
  if (auto eps = gguf.real(a + ".attention.layer_norm_rms_epsilon")) hp.rms_eps = static_cast<float>(*eps);
  if (auto base = gguf.real(a + ".rope.freq_base")) hp.rope_base = static_cast<float>(*base);
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(hp.rope_base > 0)) return refuse("unsupported model: bad rope frequency base");
  apply_family_traits(gguf, *family, hp);
  // Has to follow apply_family_traits, which is what sets hp.encoder.
  if (hp.encoder && hp.n_head_kv != hp.n_head) return refuse("unsupported model: grouped heads in an encoder");

  const gguf::Value* tokens = gguf.find("tokenizer.ggml.tokens");
  if (tokens == nullptr || tokens->element_type != gguf::ValueType::kString || tokens->strings.empty()) {
    return refuse("the file has no tokenizer vocabulary");
  }
  // The vocabulary sets the number of rows token_embd must have, so a file whose two disagree is
  // refused at the first bind.
  hp.n_vocab = static_cast<int64_t>(tokens->strings.size());

  Binder binder(gguf);
  // With a head size of 128, 32 query heads give q_dim 4096 and 8 key/value heads give kv_dim
  // 1024.
  int64_t q_dim = hp.n_head * hp.head_dim, kv_dim = hp.n_head_kv * hp.head_dim;
  model->token_embd = TRY(binder.bind("token_embd.weight", hp.n_embd, hp.n_vocab));
  if (hp.encoder) {
    model->token_types = TRY(binder.bind("token_types.weight", hp.n_embd, 0, false));
    model->position_embd = TRY(binder.bind("position_embd.weight", hp.n_embd, 0, a == "bert"));
    model->embd_norm = TRY(binder.bind("token_embd_norm.weight", hp.n_embd, 1));
    model->embd_norm_b = TRY(binder.bind("token_embd_norm.bias", hp.n_embd, 1));
    // A learned position table has one row per position, so the context cannot outgrow it: 4096
    // with a table of 512 rows becomes 512.
    if (model->position_embd.present()) hp.n_ctx_train = std::min(hp.n_ctx_train, model->position_embd.rows);
  } else {
    model->output_norm = TRY(binder.bind("output_norm.weight", hp.n_embd, 1));
    model->output = TRY(binder.bind("output.weight", hp.n_embd, hp.n_vocab, false));
    if (!model->output.present()) model->output = model->token_embd;  // tied embeddings
    // One value for each rotated pair, hence rope_dim / 2: a rope_dim of 128 needs 64.
    model->rope_freqs = TRY(binder.bind("rope_freqs.weight", hp.rope_dim / 2, 1, false));
    model->rope_factors_short = TRY(binder.bind("rope_factors_short.weight", hp.rope_dim / 2, 1, false));
    model->rope_factors_long = TRY(binder.bind("rope_factors_long.weight", hp.rope_dim / 2, 1, false));
    if (model->rope_factors_long.present() != model->rope_factors_short.present()) {
      return refuse("unsupported model: only one of the short and long rope factors is present");
    }
    if (model->rope_factors_long.present()) {
      if (auto factor = gguf.real(a + ".rope.scaling.attn_factor")) {
        hp.rope_attn_factor = static_cast<float>(*factor);
      } else if (hp.n_ctx_train > hp.n_ctx_orig && hp.n_ctx_orig > 1) {
        double scale = static_cast<double>(hp.n_ctx_train) / static_cast<double>(hp.n_ctx_orig);
        hp.rope_attn_factor = static_cast<float>(std::sqrt(1.0 + std::log(scale) / std::log(hp.n_ctx_orig)));
      }
    }
  }
  bool biases = family->biases;
  bool encoder_biases = hp.encoder && a == "bert";
  for (int64_t i = 0; i < hp.n_layer; ++i) {
    std::string p = "blk." + std::to_string(i) + ".";
    LayerWeights l;
    Weight qkv = family->fused ? TRY(binder.bind(p + "attn_qkv.weight", hp.n_embd, q_dim + 2 * kv_dim, false))
                               : Weight{};
    if (qkv.present()) {
      // The rows are stacked as queries, keys, values. With q_dim and kv_dim both 3072, the matrix
      // has 9216 rows, keys start at 3072 and values at 6144. All three share its bytes.
      l.wq = row_range(qkv, 0, q_dim);
      l.wk = row_range(qkv, q_dim, kv_dim);
      l.wv = row_range(qkv, q_dim + kv_dim, kv_dim);
    } else {
      l.wq = TRY(binder.bind(p + "attn_q.weight", hp.n_embd, q_dim));
      l.wk = TRY(binder.bind(p + "attn_k.weight", hp.n_embd, kv_dim));
      l.wv = TRY(binder.bind(p + "attn_v.weight", hp.n_embd, kv_dim));
    }
    // Columns and rows swap roles here, since this matrix maps the joined heads back to n_embd.
    // The two widths differ when key_length is not n_embd / n_head.
    l.wo = TRY(binder.bind(p + "attn_output.weight", q_dim, hp.n_embd));
    // The flag only says whether a bias must exist. One found in a file of another family is bound
    // all the same.
    l.bq = TRY(binder.bind(p + "attn_q.bias", q_dim, 1, biases || encoder_biases));
    l.bk = TRY(binder.bind(p + "attn_k.bias", kv_dim, 1, biases || encoder_biases));
    l.bv = TRY(binder.bind(p + "attn_v.bias", kv_dim, 1, biases || encoder_biases));
    if (hp.encoder) {
      l.bo = TRY(binder.bind(p + "attn_output.bias", hp.n_embd, 1, encoder_biases));
      l.attn_out_norm = TRY(binder.bind(p + "attn_output_norm.weight", hp.n_embd, 1));
      l.attn_out_norm_b = TRY(binder.bind(p + "attn_output_norm.bias", hp.n_embd, 1));
      l.out_norm = TRY(binder.bind(p + "layer_output_norm.weight", hp.n_embd, 1));
      l.out_norm_b = TRY(binder.bind(p + "layer_output_norm.bias", hp.n_embd, 1));
      l.b_up = TRY(binder.bind(p + "ffn_up.bias", hp.n_ff, 1, encoder_biases));
      l.b_down = TRY(binder.bind(p + "ffn_down.bias", hp.n_embd, 1, encoder_biases));
    } else {
      l.attn_norm = TRY(binder.bind(p + "attn_norm.weight", hp.n_embd, 1));
      l.ffn_norm = TRY(binder.bind(p + "ffn_norm.weight", hp.n_embd, 1));
    }
    // Of head_dim length rather than q_dim, so one set of weights serves all the heads of a layer.
    l.q_norm = TRY(binder.bind(p + "attn_q_norm.weight", hp.head_dim, 1, family->qk_norm));
    l.k_norm = TRY(binder.bind(p + "attn_k_norm.weight", hp.head_dim, 1, family->qk_norm));
    if (family->gemma) {
      l.post_attn_norm = TRY(binder.bind(p + "post_attention_norm.weight", hp.n_embd, 1));
      l.post_ffn_norm = TRY(binder.bind(p + "post_ffw_norm.weight", hp.n_embd, 1));
    }
    // Without a gate of its own, phi3's up matrix holds the gate's rows and then the up rows.
    bool bert_ffn = a == "bert";
    l.ffn_gate = TRY(binder.bind(p + "ffn_gate.weight", hp.n_embd, hp.n_ff, !family->fused && !bert_ffn));
    // The separate gate is tried first, because its presence decides how many rows ffn_up must
    // have: n_ff with it, 2 * n_ff without. For n_ff 8192 the joint matrix has 16384 rows, and the
    // up rows start at 8192.
    if (!l.ffn_gate.present() && family->fused && !hp.encoder) {
      Weight gate_up = TRY(binder.bind(p + "ffn_up.weight", hp.n_embd, 2 * hp.n_ff));
      l.ffn_gate = row_range(gate_up, 0, hp.n_ff);
      l.ffn_up = row_range(gate_up, hp.n_ff, hp.n_ff);
    } else {
      l.ffn_up = TRY(binder.bind(p + "ffn_up.weight", hp.n_embd, hp.n_ff));
    }
    l.ffn_down = TRY(binder.bind(p + "ffn_down.weight", hp.n_ff, hp.n_embd));
    model->layers.push_back(l);
  }
  if (gguf.source().data() == nullptr) return refuse("the model file could not be brought into memory");

  if (options.mlock) {
    const auto& source = gguf.source();
    // Locks the whole source, metadata included. Failure, for instance from a low memory-lock
    // limit, is only logged: the model still loads, and mlocked is not set.
    if (::mlock(source.data(), source.size()) == 0) {
      model->mlocked = true;
    } else {
      spdlog::warn("could not lock the model in memory ({}); going on without --mlock", std::strerror(errno));
    }
  }
  return model;
}

}  // namespace velto::engine_server
