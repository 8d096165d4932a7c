/*
 * Turns a GGUF file on disk into a Model that owns the opened file and holds views into its tensor
 * bytes. The order is fixed: open and parse the file, move it into the model, read hyperparameters
 * from metadata keys prefixed with the architecture name, then bind tensors whose expected shapes
 * follow from those numbers. The first failed check ends the load with a reason, so the caller
 * gets a fully bound model or none. Weights are not copied and stay valid only while the model's
 * file object lives.
 */
#include "engine/model.h"

#include <sys/mman.h>

#include <spdlog/spdlog.h>

#include "engine/gguf_limits.h"
#include "engine/quant.h"

namespace velto::engine_server {
namespace {

using core::ErrorKind;

std::unexpected<core::Error> refuse(std::string reason) {
  return core::fail(ErrorKind::kInvalidArgument, std::move(reason));
}

// Looks tensors up by name and returns views of them after checking shape and type. It keeps a
// reference, so the file object must outlive it; the returned weights point into the file's bytes
// and do not depend on the binder.
class Binder {
 public:
  explicit Binder(const gguf::GgufFile& file) : file_(file) {}

  // A required tensor of exactly `cols` x `rows` (rows 1 for a vector).
  core::Result<Weight> bind(const std::string& name, int64_t cols, int64_t rows, bool required = true) {
    const gguf::TensorInfo* info = file_.tensor(name);
    if (info == nullptr) {
      // An absent optional tensor becomes an empty Weight, whose present() is false. One that does
      // exist still goes through all the checks below.
      if (!required) return Weight{};
      return refuse("the tensor " + name + " is missing (wrong number of tensors)");
    }
    int64_t actual_rows = static_cast<int64_t>(info->rows());
    if (static_cast<int64_t>(info->dims[0]) != cols || actual_rows != rows) {
      return refuse("the tensor " + name + " has the wrong shape");
    }
    if (!is_supported_weight_type(info->type) || info->byte_size == 0) {
      return refuse("the tensor " + name + " has the unsupported tensor type " +
                    gguf::tensor_type_name(info->type));
    }
    // Norms, biases and frequency factors are bound with rows of 1, so no quantised or
    // half-precision form of them gets past this point.
    if (rows == 1 && info->type != static_cast<uint32_t>(gguf::TensorType::kF32)) {
      return refuse("the tensor " + name + " must be F32");
    }
    auto bytes = file_.tensor_bytes(*info);
    Weight w;
    w.type = info->type;
    w.data = bytes.data();
    w.cols = cols;
    w.rows = rows;
    // The shape check above makes rows equal to the tensor's real row count, so this is the stride
    // Weight::row() multiplies by. For F32 with 8 columns and 3 rows, 96 bytes give 32 per row.
    w.row_bytes = info->byte_size / static_cast<size_t>(rows);
    return w;
  }

 private:
  const gguf::GgufFile& file_;
};

core::Result<int64_t> positive(const gguf::GgufFile& file, const std::string& key, int64_t limit) {
  auto value = file.integer(key);
  if (!value) return refuse("the metadata key " + key + " is missing");
  if (*value <= 0 || *value > limit) return refuse("the metadata key " + key + " is out of range");
  return *value;
}

}  // namespace

// For example llama/m.gguf/1000/32x4096/32000: architecture, file name, bytes, layers x embedding
// size, vocabulary. The name carries no directory, so moving the file leaves the text unchanged.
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
  // The file moves into its final place before anything is bound, so the reference below and the
  // weight pointers refer to the object the model keeps.
  model->file_ = std::move(*file);
  model->file_name = path.filename().string();
  model->file_size = model->file_.source().size();
  const gguf::GgufFile& gguf = model->file_;

  auto arch = gguf.string("general.architecture");
  if (!arch) return refuse("the file names no model architecture (general.architecture)");
  Hyperparameters& hp = model->hp;
  hp.architecture = *arch;
  if (hp.architecture == "llama") {
    hp.rope_style = RopeStyle::kAdjacentPairs;
  } else if (hp.architecture == "qwen2" || hp.architecture == "qwen3") {
    hp.rope_style = RopeStyle::kHalves;
  } else {
    return refuse("unknown model architecture: '" + hp.architecture + "'");
  }
  const std::string& a = hp.architecture;
  constexpr int64_t kBig = int64_t{1} << 24;
  hp.n_embd = TRY(positive(gguf, a + ".embedding_length", 1 << 16));
  hp.n_layer = TRY(positive(gguf, a + ".block_count", 1024));
  hp.n_head = TRY(positive(gguf, a + ".attention.head_count", 1024));
  hp.n_head_kv = gguf.find(a + ".attention.head_count_kv") ? TRY(positive(gguf, a + ".attention.head_count_kv", 1024))
                                                          : hp.n_head;
  hp.n_ff = TRY(positive(gguf, a + ".feed_forward_length", 1 << 20));
  hp.n_ctx_train = gguf.find(a + ".context_length") ? TRY(positive(gguf, a + ".context_length", kBig)) : 4096;
  hp.head_dim = gguf.find(a + ".attention.key_length") ? TRY(positive(gguf, a + ".attention.key_length", 1024))
                                                        : hp.n_embd / hp.n_head;
  // Query heads share key/value heads in equal groups, for example 32 over 8 gives groups of 4, so
  // a remainder could not be mapped. Rotation works on pairs of elements, hence the even head
  // size.
  if (hp.n_head % hp.n_head_kv != 0 || hp.head_dim % 2 != 0) {
    return refuse("unsupported model: the attention heads do not fit together");
  }
  hp.rope_dim = gguf.find(a + ".rope.dimension_count") ? TRY(positive(gguf, a + ".rope.dimension_count", 1024))
                                                        : hp.head_dim;
  if (hp.rope_dim > hp.head_dim || hp.rope_dim % 2 != 0) return refuse("unsupported model: bad rope dimension");
  if (auto eps = gguf.real(a + ".attention.layer_norm_rms_epsilon")) hp.rms_eps = static_cast<float>(*eps);
  if (auto base = gguf.real(a + ".rope.freq_base")) hp.rope_base = static_cast<float>(*base);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(hp.rope_base > 0)) return refuse("unsupported model: bad rope frequency base");

  const gguf::Value* tokens = gguf.find("tokenizer.ggml.tokens");
  if (tokens == nullptr || tokens->element_type != gguf::ValueType::kString || tokens->strings.empty()) {
    return refuse("the file has no tokenizer vocabulary");
  }
  // The vocabulary size comes from the token list itself; the embedding and output matrices must
  // then have exactly this many rows.
  hp.n_vocab = static_cast<int64_t>(tokens->strings.size());

  Binder binder(gguf);
  int64_t q_dim = hp.n_head * hp.head_dim, kv_dim = hp.n_head_kv * hp.head_dim;
  model->token_embd = TRY(binder.bind("token_embd.weight", hp.n_embd, hp.n_vocab));
  model->output_norm = TRY(binder.bind("output_norm.weight", hp.n_embd, 1));
  model->output = TRY(binder.bind("output.weight", hp.n_embd, hp.n_vocab, false));
  if (!model->output.present()) model->output = model->token_embd;  // tied embeddings
  model->rope_freqs = TRY(binder.bind("rope_freqs.weight", hp.rope_dim / 2, 1, false));
  // These flags only decide whether absence is an error. A llama file that carries bias tensors
  // still gets them bound.
  bool biases = hp.architecture == "qwen2";
  bool qk_norm = hp.architecture == "qwen3";
  for (int64_t i = 0; i < hp.n_layer; ++i) {
    std::string p = "blk." + std::to_string(i) + ".";
    LayerWeights l;
    l.attn_norm = TRY(binder.bind(p + "attn_norm.weight", hp.n_embd, 1));
    // A matrix is bound as (inputs, outputs): each row yields one output element. That is why the
    // two matrices leading back to the embedding, attn_output and ffn_down, have n_embd as their
    // row count.
    l.wq = TRY(binder.bind(p + "attn_q.weight", hp.n_embd, q_dim));
    l.wk = TRY(binder.bind(p + "attn_k.weight", hp.n_embd, kv_dim));
    l.wv = TRY(binder.bind(p + "attn_v.weight", hp.n_embd, kv_dim));
    l.wo = TRY(binder.bind(p + "attn_output.weight", q_dim, hp.n_embd));
    l.bq = TRY(binder.bind(p + "attn_q.bias", q_dim, 1, biases));
    l.bk = TRY(binder.bind(p + "attn_k.bias", kv_dim, 1, biases));
    l.bv = TRY(binder.bind(p + "attn_v.bias", kv_dim, 1, biases));
    l.q_norm = TRY(binder.bind(p + "attn_q_norm.weight", hp.head_dim, 1, qk_norm));
    l.k_norm = TRY(binder.bind(p + "attn_k_norm.weight", hp.head_dim, 1, qk_norm));
    l.ffn_norm = TRY(binder.bind(p + "ffn_norm.weight", hp.n_embd, 1));
    l.ffn_gate = TRY(binder.bind(p + "ffn_gate.weight", hp.n_embd, hp.n_ff));
    l.ffn_up = TRY(binder.bind(p + "ffn_up.weight", hp.n_embd, hp.n_ff));
    l.ffn_down = TRY(binder.bind(p + "ffn_down.weight", hp.n_ff, hp.n_embd));
    model->layers.push_back(l);
  }
  if (gguf.source().data() == nullptr) return refuse("the model file could not be brought into memory");

  if (options.mlock) {
    const auto& source = gguf.source();
    // Locking covers the whole file, not only the tensors. A failure, for example from a low
    // memory-lock limit, is logged and the load still succeeds with mlocked left false.
    if (::mlock(source.data(), source.size()) == 0) {
      model->mlocked = true;
    } else {
      spdlog::warn("could not lock the model in memory ({}); going on without --mlock", std::strerror(errno));
    }
  }
  return model;
}

}  // namespace velto::engine_server
