#include "engine/tokenizer/tokenizer.h"

#include <algorithm>
#include <cstdio>
#include <queue>

#include "engine/tokenizer/unicode_text.h"

namespace velto::engine_server {
namespace {

using core::ErrorKind;

constexpr int32_t kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kByte = 6;
const std::string kSpaceMark = "\xE2\x96\x81";  // U+2581, SentencePiece's visible space

std::optional<int32_t> token_id(const gguf::GgufFile& file, const char* key, int32_t size) {
  auto value = file.integer(key);
  if (!value || *value < 0 || *value >= size) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0, at;
  while ((at = text.find(from, start)) != std::string_view::npos) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// ---- pre-tokenizer -------------------------------------------------------------

struct Chars {
  std::vector<uint32_t> cps;
  std::vector<size_t> offsets;  // byte offset of each code point, plus the end
};

Chars decode(std::string_view text) {
  Chars out;
  size_t pos = 0;
  while (pos < text.size()) {
    out.offsets.push_back(pos);
    out.cps.push_back(next_code_point(text, pos));
  }
  out.offsets.push_back(text.size());
  return out;
}

size_t match_contraction(const std::vector<uint32_t>& c, size_t i, bool any_case) {
  if (c[i] != '\'' || i + 1 >= c.size()) return 0;
  auto lower = [&](size_t k) -> uint32_t {
    if (k >= c.size()) return 0;
    return any_case && c[k] < 0x80 ? (c[k] | 0x20) : c[k];
  };
  uint32_t a = lower(i + 1), b = lower(i + 2);
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  return 0;
}

// \s+(?!\S) then \s+ at i (the caller knows c[i] is a space).
size_t match_spaces(const std::vector<uint32_t>& c, size_t i) {
  size_t j = i;
  while (j < c.size() && is_space(c[j])) ++j;
  if (j == c.size() || j - i == 1) return j - i;
  return j - i - 1;  // leave the last space to lead the next word
}

bool other(uint32_t cp) { return !is_space(cp) && !is_letter(cp) && !is_number(cp); }

size_t match_at(const std::vector<uint32_t>& c, size_t i, PreTokenizer style) {
  size_t n = c.size();
  if (style == PreTokenizer::kGpt2) {
    if (size_t k = match_contraction(c, i, false)) return k;
    size_t start = i + (c[i] == ' ' && i + 1 < n ? 1 : 0);
    for (auto* cls : {&is_letter, &is_number}) {
      if (start < n && (*cls)(c[start])) {
        size_t j = start;
        while (j < n && (*cls)(c[j])) ++j;
        return j - i;
      }
    }
    if (start < n && other(c[start])) {
      size_t j = start;
      while (j < n && other(c[j])) ++j;
      return j - i;
    }
    return match_spaces(c, i);
  }
  // Llama 3 and Qwen 2 style.
  if (size_t k = match_contraction(c, i, true)) return k;
  auto newline = [](uint32_t cp) { return cp == '\r' || cp == '\n'; };
  if (!newline(c[i]) && !is_letter(c[i]) && !is_number(c[i]) && i + 1 < n && is_letter(c[i + 1])) {
    size_t j = i + 1;
    while (j < n && is_letter(c[j])) ++j;
    return j - i;
  }
  if (is_letter(c[i])) {
    size_t j = i;
    while (j < n && is_letter(c[j])) ++j;
    return j - i;
  }
  if (is_number(c[i])) {
    size_t limit = style == PreTokenizer::kLlama3 ? 3 : 1;
    size_t j = i;
    while (j < n && j - i < limit && is_number(c[j])) ++j;
    return j - i;
  }
  size_t start = i + (c[i] == ' ' && i + 1 < n && other(c[i + 1]) ? 1 : 0);
  if (other(c[start])) {
    size_t j = start;
    while (j < n && other(c[j])) ++j;
    while (j < n && newline(c[j])) ++j;
    return j - i;
  }
  // \s*[\r\n]+ : up to the last line break of the space run.
  size_t j = i;
  size_t last_break = 0;
  bool has_break = false;
  while (j < n && is_space(c[j])) {
    if (newline(c[j])) {
      has_break = true;
      last_break = j;
    }
    ++j;
  }
  if (has_break) return last_break + 1 - i;
  return match_spaces(c, i);
}

}  // namespace

std::vector<std::string> pre_tokenize(std::string_view text, PreTokenizer style) {
  Chars chars = decode(text);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < chars.cps.size()) {
    size_t length = std::max<size_t>(1, match_at(chars.cps, i, style));
    words.emplace_back(text.substr(chars.offsets[i], chars.offsets[i + length] - chars.offsets[i]));
    i += length;
  }
  return words;
}

core::Result<Tokenizer> Tokenizer::from_gguf(const gguf::GgufFile& file) {
  Tokenizer t;
  auto model = file.string("tokenizer.ggml.model").value_or("llama");
  if (model == "llama") {
    t.kind_ = TokenizerKind::kSentencePiece;
  } else if (model == "gpt2") {
    t.kind_ = TokenizerKind::kBytePairs;
  } else if (model == "bert") {
    t.kind_ = TokenizerKind::kWordPiece;
  } else {
    return core::fail(ErrorKind::kInvalidArgument, "unsupported tokenizer model '" + model + "'");
  }
  const gguf::Value* tokens = file.find("tokenizer.ggml.tokens");
  if (tokens == nullptr || tokens->strings.empty() || tokens->strings.size() > (1u << 30)) {
    return core::fail(ErrorKind::kInvalidArgument, "the file has no tokenizer vocabulary");
  }
  t.tokens_ = tokens->strings;
  int32_t size = static_cast<int32_t>(t.tokens_.size());
  t.scores_.assign(size, 0.0f);
  if (const gguf::Value* scores = file.find("tokenizer.ggml.scores"); scores && scores->reals.size() == t.tokens_.size()) {
    for (int32_t i = 0; i < size; ++i) t.scores_[i] = static_cast<float>(scores->reals[i]);
  }
  t.types_.assign(size, kNormal);
  if (const gguf::Value* types = file.find("tokenizer.ggml.token_type"); types && types->integers.size() == t.tokens_.size()) {
    for (int32_t i = 0; i < size; ++i) t.types_[i] = static_cast<int32_t>(types->integers[i]);
  }
  for (int32_t i = 0; i < size; ++i) t.ids_.emplace(t.tokens_[i], i);
  if (const gguf::Value* merges = file.find("tokenizer.ggml.merges")) {
    for (size_t i = 0; i < merges->strings.size(); ++i) t.merge_ranks_.emplace(merges->strings[i], static_cast<int32_t>(i));
  }
  if (t.kind_ == TokenizerKind::kBytePairs && t.merge_ranks_.empty()) {
    return core::fail(ErrorKind::kInvalidArgument, "the byte-pair tokenizer has no merges");
  }
  auto pre = file.string("tokenizer.ggml.pre").value_or("default");
  if (pre == "llama3" || pre == "llama-bpe" || pre == "smaug-bpe" || pre == "dbrx") {
    t.pre_ = PreTokenizer::kLlama3;
  } else if (pre == "qwen2" || pre == "deepseek-r1-qwen" || pre == "smollm") {
    t.pre_ = pre == "smollm" ? PreTokenizer::kGpt2 : PreTokenizer::kQwen2;
  } else {
    t.pre_ = PreTokenizer::kGpt2;
  }

  t.bos_ = token_id(file, "tokenizer.ggml.bos_token_id", size);
  // WordPiece inputs open with the classifier token where no BOS is named.
  if (!t.bos_ && t.kind_ == TokenizerKind::kWordPiece) t.bos_ = token_id(file, "tokenizer.ggml.cls_token_id", size);
  t.eos_ = token_id(file, "tokenizer.ggml.eos_token_id", size);
  t.unknown_ = token_id(file, "tokenizer.ggml.unknown_token_id", size);
  t.separator_ = token_id(file, "tokenizer.ggml.seperator_token_id", size);
  t.padding_ = token_id(file, "tokenizer.ggml.padding_token_id", size);
  t.add_bos_ = file.boolean("tokenizer.ggml.add_bos_token").value_or(t.kind_ != TokenizerKind::kBytePairs);
  t.add_eos_ = file.boolean("tokenizer.ggml.add_eos_token").value_or(t.kind_ == TokenizerKind::kWordPiece);
  t.add_space_prefix_ = file.boolean("tokenizer.ggml.add_space_prefix").value_or(true);
  if (t.kind_ == TokenizerKind::kSentencePiece && !t.unknown_) t.unknown_ = t.find("<unk>");

  for (int32_t i = 0; i < size; ++i) {
    if ((t.types_[i] == kControl || t.types_[i] == kUserDefined) && !t.tokens_[i].empty()) t.specials_.push_back(i);
  }
  std::stable_sort(t.specials_.begin(), t.specials_.end(),
                   [&](int32_t a, int32_t b) { return t.tokens_[a].size() > t.tokens_[b].size(); });

  if (t.eos_) t.end_of_generation_.push_back(*t.eos_);
  if (auto eot = token_id(file, "tokenizer.ggml.eot_token_id", size)) t.end_of_generation_.push_back(*eot);
  for (const char* text : {"<|im_end|>", "<|eot_id|>", "<|end|>", "<end_of_turn>", "<|endoftext|>", "<|eom_id|>"}) {
    if (auto id = t.find(text); id && t.types_[*id] == kControl) t.end_of_generation_.push_back(*id);
  }

  std::fill(std::begin(t.byte_tokens_), std::end(t.byte_tokens_), -1);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    if (auto id = t.find(name)) t.byte_tokens_[b] = *id;
  }
  return t;
}

std::optional<int32_t> Tokenizer::find(std::string_view text) const {
  auto found = ids_.find(std::string(text));
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

bool Tokenizer::is_end_of_generation(int32_t id) const {
  return std::find(end_of_generation_.begin(), end_of_generation_.end(), id) != end_of_generation_.end();
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool add_special, bool parse_special) const {
  std::vector<int32_t> out;
  if (add_special && add_bos_ && bos_) out.push_back(*bos_);
  if (kind_ == TokenizerKind::kWordPiece && add_special && !add_bos_ && bos_) out.push_back(*bos_);
  size_t start = 0;
  bool first = true;
  if (parse_special && !specials_.empty()) {
    size_t pos = 0;
    while (pos < text.size()) {
      int32_t hit = -1;
      for (int32_t id : specials_) {
        if (text.compare(pos, tokens_[id].size(), tokens_[id]) == 0) {
          hit = id;
          break;
        }
      }
      if (hit < 0) {
        ++pos;
        continue;
      }
      if (pos > start) encode_fragment(text.substr(start, pos - start), first && start == 0, out);
      out.push_back(hit);
      first = false;
      pos += tokens_[hit].size();
      start = pos;
    }
  }
  if (start < text.size()) encode_fragment(text.substr(start), first && start == 0, out);
  if (add_special && add_eos_) {
    if (kind_ == TokenizerKind::kWordPiece && separator_) {
      out.push_back(*separator_);
    } else if (eos_) {
      out.push_back(*eos_);
    }
  }
  return out;
}

void Tokenizer::encode_fragment(std::string_view text, bool first, std::vector<int32_t>& out) const {
  switch (kind_) {
    case TokenizerKind::kSentencePiece: encode_sentencepiece(text, first, out); break;
    case TokenizerKind::kBytePairs: encode_byte_pairs(text, out); break;
    case TokenizerKind::kWordPiece: encode_wordpiece(text, out); break;
  }
}

void Tokenizer::byte_fallback(std::string_view symbol, std::vector<int32_t>& out) const {
  for (unsigned char byte : symbol) {
    if (byte_tokens_[byte] >= 0) {
      out.push_back(byte_tokens_[byte]);
    } else if (unknown_) {
      out.push_back(*unknown_);
    }
  }
}

void Tokenizer::encode_sentencepiece(std::string_view raw, bool first, std::vector<int32_t>& out) const {
  std::string text = (first && add_space_prefix_ ? " " : "") + std::string(raw);
  text = replace_all(text, " ", kSpaceMark);
  // Symbols as a linked list of UTF-8 characters.
  struct Symbol {
    int prev, next;
    size_t start, length;
  };
  std::vector<Symbol> symbols;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    symbols.push_back({static_cast<int>(symbols.size()) - 1, static_cast<int>(symbols.size()) + 1, pos, length});
    pos += length;
  }
  if (symbols.empty()) return;
  symbols.back().next = -1;
  struct Candidate {
    float score;
    int left;
    size_t size;
    bool operator<(const Candidate& other) const {
      return score < other.score || (score == other.score && left > other.left);
    }
  };
  std::priority_queue<Candidate> queue;
  auto consider = [&](int left) {
    if (left < 0 || symbols[left].next < 0) return;
    const Symbol& a = symbols[left];
    const Symbol& b = symbols[a.next];
    auto found = ids_.find(text.substr(a.start, a.length + b.length));
    if (found == ids_.end()) return;
    queue.push({scores_[found->second], left, a.length + b.length});
  };
  for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);
  while (!queue.empty()) {
    Candidate best = queue.top();
    queue.pop();
    Symbol& left = symbols[best.left];
    if (left.length == 0 || left.next < 0) continue;
    Symbol& right = symbols[left.next];
    if (left.length + right.length != best.size) continue;  // stale
    left.length += right.length;
    right.length = 0;
    left.next = right.next;
    if (left.next >= 0) symbols[left.next].prev = best.left;
    consider(left.prev);
    consider(best.left);
  }
  for (int i = 0; i >= 0; i = symbols[i].next) {
    std::string_view piece(text.data() + symbols[i].start, symbols[i].length);
    auto found = ids_.find(std::string(piece));
    if (found != ids_.end()) {
      out.push_back(found->second);
    } else {
      byte_fallback(piece, out);
    }
  }
}

void Tokenizer::encode_byte_pairs(std::string_view text, std::vector<int32_t>& out) const {
  const auto& byte_text = byte_to_unicode();
  for (const std::string& word : pre_tokenize(text, pre_)) {
    std::vector<std::string> parts;
    for (unsigned char byte : word) parts.push_back(byte_text[byte]);
    if (pre_ == PreTokenizer::kLlama3) {
      std::string whole;
      for (const auto& part : parts) whole += part;
      if (auto id = find(whole)) {
        out.push_back(*id);
        continue;
      }
    }
    while (parts.size() > 1) {
      int32_t best_rank = INT32_MAX;
      size_t best = 0;
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto found = merge_ranks_.find(parts[i] + " " + parts[i + 1]);
        if (found != merge_ranks_.end() && found->second < best_rank) {
          best_rank = found->second;
          best = i;
        }
      }
      if (best_rank == INT32_MAX) break;
      parts[best] += parts[best + 1];
      parts.erase(parts.begin() + static_cast<long>(best) + 1);
    }
    for (const auto& part : parts) {
      if (auto id = find(part)) {
        out.push_back(*id);
      } else if (unknown_) {
        out.push_back(*unknown_);
      }
    }
  }
}

void Tokenizer::encode_wordpiece(std::string_view text, std::vector<int32_t>& out) const {
  // Lower-case, then split at spaces and around punctuation.
  std::vector<std::string> words;
  std::string current;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = next_code_point(text, pos);
    if (cp < 0x80 && cp >= 'A' && cp <= 'Z') cp |= 0x20;
    if (is_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else if (is_punctuation(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      words.push_back(encode_utf8(cp));
    } else {
      current += encode_utf8(cp);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  for (const std::string& word : words) {
    std::vector<int32_t> pieces;
    size_t start = 0;
    bool failed = false;
    while (start < word.size()) {
      size_t end = word.size();
      std::optional<int32_t> hit;
      while (end > start) {
        std::string candidate = (start > 0 ? "##" : "") + word.substr(start, end - start);
        if ((hit = find(candidate))) break;
        --end;
        while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
      }
      if (!hit) {
        failed = true;
        break;
      }
      pieces.push_back(*hit);
      start = end;
    }
    if (failed) {
      if (unknown_) out.push_back(*unknown_);
    } else {
      out.insert(out.end(), pieces.begin(), pieces.end());
    }
  }
}

std::string Tokenizer::piece(int32_t id, bool special) const {
  if (id < 0 || id >= size()) return {};
  int32_t type = types_[id];
  const std::string& text = tokens_[id];
  if (type == kControl || type == kUnknown) return special ? text : std::string();
  if (type == kUserDefined) return text;
  switch (kind_) {
    case TokenizerKind::kSentencePiece: {
      if (type == kByte && text.size() == 6) return std::string(1, static_cast<char>(std::stoi(text.substr(3, 2), nullptr, 16)));
      return replace_all(text, kSpaceMark, " ");
    }
    case TokenizerKind::kBytePairs: {
      std::string out;
      for (size_t pos = 0; pos < text.size();) {
        int byte = unicode_to_byte(next_code_point(text, pos));
        if (byte >= 0) out += static_cast<char>(byte);
      }
      return out;
    }
    case TokenizerKind::kWordPiece:
      if (text.rfind("##", 0) == 0) return text.substr(2);
      return " " + text;
  }
  return text;
}

}  // namespace velto::engine_server
