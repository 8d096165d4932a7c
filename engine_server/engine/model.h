// A loaded model: hyperparameters and weight views of a GGUF file of one of
// the supported decoder architectures ("llama", "qwen2", "qwen3").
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
};

struct LayerWeights {
  Weight attn_norm, wq, wk, wv, wo, bq, bk, bv, q_norm, k_norm;
  Weight ffn_norm, ffn_gate, ffn_up, ffn_down;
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
