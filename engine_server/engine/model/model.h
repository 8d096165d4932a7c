// A loaded model: hyperparameters and weight views of a GGUF file of one of
// the supported architectures: the decoders "llama", "qwen2", "qwen3",
// "phi3", "gemma2", "gemma3" and the embedding encoders "bert" and
// "nomic-bert". Fused matrices (phi3's attention and gate/up) are bound as
// row ranges of the one tensor, so the forward pass sees separate weights.
//
// Loading checks everything the forward pass will rely on (architecture,
// shapes, tensor types, sizes) so a file that loads can be run safely.
// Failures carry the reason the program prints after "failed to load model: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "gguf/gguf_reader.h"

namespace velto::engine_server {

// A matrix of `rows` rows of `cols` elements (or a vector when rows is 1).
struct Weight {
  uint32_t type = 0;
  const std::byte* data = nullptr;
  int64_t cols = 0;
  int64_t rows = 0;
  size_t row_bytes = 0;
  bool present() const { return data != nullptr; }
  const std::byte* row(int64_t r) const { return data + static_cast<size_t>(r) * row_bytes; }
};

enum class RopeStyle { kAdjacentPairs, kHalves };
enum class Activation { kSilu, kGeluTanh, kGeluErf };

struct Hyperparameters {
  std::string architecture;
  int64_t n_vocab = 0;
  int64_t n_embd = 0;
  int64_t n_layer = 0;
  int64_t n_head = 0;
  int64_t n_head_kv = 0;
  int64_t head_dim = 0;
  int64_t n_ff = 0;
  int64_t n_ctx_train = 0;
  int64_t rope_dim = 0;
  float rms_eps = 1e-5f;
  float rope_base = 10000.0f;
  RopeStyle rope_style = RopeStyle::kAdjacentPairs;

  // Family traits; the defaults are llama's.
  bool encoder = false;           // bidirectional post-norm layers (bert), no logits
  float norm_eps = 1e-12f;        // layer-norm epsilon of the encoders
  Activation activation = Activation::kSilu;  // of the gate (or, without one, of the up matrix)
  float embed_scale = 1.0f;       // gemma multiplies the embeddings by sqrt(n_embd)
  float query_scale = 0.0f;       // the attention scale, 1/sqrt(head_dim) unless the family says otherwise
  float attn_softcap = 0.0f;      // scores become cap * tanh(score / cap) when set
  float final_softcap = 0.0f;     // the same for the output logits
  int64_t sliding_window = 0;     // keys further back than this are not seen, on the sliding layers
  std::vector<bool> sliding_layers;
  float rope_freq_scale = 1.0f;   // linear rope scaling: positions are multiplied by this
  float sliding_rope_base = 0.0f; // gemma3's sliding layers rotate with their own base, unscaled
  float rope_attn_factor = 1.0f;  // long-context rope: cos and sin are scaled by this
  int64_t n_ctx_orig = 0;         // phi3: up to this context the short rope factors apply
  int64_t pooling_type = -1;      // "<arch>.pooling_type" as the file stores it, -1 when absent

  bool is_sliding(int64_t layer) const {
    return sliding_window > 0 && layer < static_cast<int64_t>(sliding_layers.size()) && sliding_layers[layer];
  }
};

struct LayerWeights {
  Weight attn_norm, wq, wk, wv, wo, bq, bk, bv, bo, q_norm, k_norm, post_attn_norm;
  Weight ffn_norm, ffn_gate, ffn_up, ffn_down, b_up, b_down, post_ffn_norm;
  // Encoder layer norms (after the residual adds) and their biases.
  Weight attn_out_norm, attn_out_norm_b, out_norm, out_norm_b;
};

struct LoadOptions {
  bool use_mmap = true;
  bool mlock = false;
};

class Model {
 public:
  Hyperparameters hp;
  Weight token_embd, output_norm, output;
  Weight rope_freqs;  // optional per-dimension frequency factors
  Weight rope_factors_short, rope_factors_long;  // phi3 long-context factors
  // Encoders: token-type and position embeddings and the norm after them.
  Weight token_types, position_embd, embd_norm, embd_norm_b;
  std::vector<LayerWeights> layers;
  std::string file_name;  // the model file's name, used as its id
  uint64_t file_size = 0;
  bool mlocked = false;

  const gguf::GgufFile& gguf() const { return file_; }
  // A text that changes when the model's weights or shape change (slot files carry it).
  std::string identity() const;

 private:
  friend core::Result<std::unique_ptr<Model>> load_model(const std::filesystem::path&, const LoadOptions&);
  gguf::GgufFile file_;
};

core::Result<std::unique_ptr<Model>> load_model(const std::filesystem::path& path, const LoadOptions& options);

}  // namespace velto::engine_server
