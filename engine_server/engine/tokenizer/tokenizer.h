// Tokenizers read from a model file's metadata: SentencePiece-style
// ("llama": score-ordered merges, byte fallback), byte-level BPE ("gpt2":
// ranked merges over a pre-tokenised text, with the pre-tokenizer of the
// model's family) and WordPiece ("bert").
//
// encode() can split out special tokens written in the text (chat templates
// write them); decode pieces are raw bytes and may end inside a UTF-8 character.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "gguf/gguf_reader.h"

namespace velto::engine_server {

enum class TokenizerKind { kSentencePiece, kBytePairs, kWordPiece };
enum class PreTokenizer { kGpt2, kLlama3, kQwen2 };

class Tokenizer {
 public:
  static core::Result<Tokenizer> from_gguf(const gguf::GgufFile& file);

  // Text to token ids. `add_special` adds the BOS (and, where the model asks,
  // EOS) tokens; `parse_special` turns special-token texts into their ids.
  std::vector<int32_t> encode(std::string_view text, bool add_special, bool parse_special) const;
  // The bytes a token stands for; control tokens give nothing unless `special`.
  std::string piece(int32_t id, bool special = false) const;

  int32_t size() const { return static_cast<int32_t>(tokens_.size()); }
  bool is_end_of_generation(int32_t id) const;
  std::optional<int32_t> bos() const { return bos_; }
  std::optional<int32_t> eos() const { return eos_; }
  std::optional<int32_t> find(std::string_view text) const;
  const std::string& text(int32_t id) const { return tokens_[id]; }
  TokenizerKind kind() const { return kind_; }

 private:
  void encode_fragment(std::string_view text, bool first, std::vector<int32_t>& out) const;
  void encode_sentencepiece(std::string_view text, bool first, std::vector<int32_t>& out) const;
  void encode_byte_pairs(std::string_view text, std::vector<int32_t>& out) const;
  void encode_wordpiece(std::string_view text, std::vector<int32_t>& out) const;
  void byte_fallback(std::string_view symbol, std::vector<int32_t>& out) const;

  TokenizerKind kind_ = TokenizerKind::kSentencePiece;
  PreTokenizer pre_ = PreTokenizer::kGpt2;
  std::vector<std::string> tokens_;
  std::vector<float> scores_;
  std::vector<int32_t> types_;
  std::unordered_map<std::string, int32_t> ids_;
  std::unordered_map<std::string, int32_t> merge_ranks_;  // "left right" -> rank
  std::vector<int32_t> specials_;  // control and user-defined tokens, longest text first
  std::vector<int32_t> end_of_generation_;
  std::optional<int32_t> bos_, eos_, unknown_, separator_, padding_;
  bool add_bos_ = false, add_eos_ = false, add_space_prefix_ = true;
  int32_t byte_tokens_[256];
};

// Splits text the way a byte-level BPE model's pre-tokenizer does.
std::vector<std::string> pre_tokenize(std::string_view text, PreTokenizer style);

}  // namespace velto::engine_server
