#include "backends/local_api/compact_event.h"

#include <array>
#include <charconv>

#include "core/text.h"

namespace velto::backends::local_api {
namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxKeys = 64;

// Where an object sits, for the members the caller wants back.
enum class ObjectRole { kTop, kUsage, kOther };

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<CompactEvent> run() {
    if (at_end() || text_[pos_] != '{') return std::nullopt;
    if (!object(1, ObjectRole::kTop)) return std::nullopt;
    if (!at_end()) return std::nullopt;
    return event_;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  bool value(int depth, std::optional<uint64_t>* unsigned_out = nullptr, ObjectRole role = ObjectRole::kOther) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return object(depth + 1, role);
      case '[': return array(depth + 1);
      case '"': return string().has_value();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number(unsigned_out);
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool object(int depth, ObjectRole role) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '{'
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    std::array<std::string_view, kMaxKeys> keys;
    size_t count = 0;
    for (;;) {
      if (at_end() || peek() != '"') return false;
      auto key = string();
      if (!key) return false;
      // Written escapes are unique, so equal raw texts are equal keys.
      for (size_t i = 0; i < count; ++i) {
        if (keys[i] == *key) return false;
      }
      if (count == kMaxKeys) return false;
      keys[count++] = *key;
      if (at_end() || peek() != ':') return false;
      ++pos_;
      size_t value_start = pos_;
      if (role == ObjectRole::kTop && *key == "usage") {
        if (!value(depth, nullptr, ObjectRole::kUsage)) return false;
      } else if (role == ObjectRole::kUsage && (*key == "prompt_tokens" || *key == "completion_tokens")) {
        std::optional<uint64_t> count_value;
        if (!value(depth, &count_value)) return false;
        (*key == "prompt_tokens" ? event_.prompt_tokens : event_.completion_tokens) = count_value;
      } else {
        if (!value(depth)) return false;
      }
      if (role == ObjectRole::kTop && *key == "model" && text_[value_start] == '"') {
        event_.model_span = std::make_pair(value_start, pos_);
      }
      if (at_end()) return false;
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '['
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      if (at_end()) return false;
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
    }
  }

  // A text as the writer writes it; answers its raw bytes between the quotes.
  std::optional<std::string_view> string() {
    size_t start = ++pos_;  // past '"'
    while (!at_end()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        std::string_view raw = text_.substr(start, pos_ - start);
        ++pos_;
        return raw;
      }
      if (c < 0x20) return std::nullopt;
      if (c == '\\') {
        if (!escape()) return std::nullopt;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      if (!utf8_sequence()) return std::nullopt;
    }
    return std::nullopt;
  }

  // The writer escapes only '"', '\\', and control characters: \b \t \n \f
  // \r by name, the others as \u00XX in lowercase hexadecimal.
  bool escape() {
    if (pos_ + 1 >= text_.size()) return false;
    char kind = text_[pos_ + 1];
    switch (kind) {
      case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
        pos_ += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    if (pos_ + 6 > text_.size()) return false;
    std::string_view hex = text_.substr(pos_ + 2, 4);
    if (hex[0] != '0' || hex[1] != '0' || (hex[2] != '0' && hex[2] != '1')) return false;
    char last = hex[3];
    int low;
    if (last >= '0' && last <= '9') low = last - '0';
    else if (last >= 'a' && last <= 'f') low = last - 'a' + 10;
    else return false;
    int code = (hex[2] - '0') * 16 + low;
    if (code == 0x08 || code == 0x09 || code == 0x0a || code == 0x0c || code == 0x0d) return false;
    pos_ += 6;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes.
  bool utf8_sequence() {
    size_t width = core::utf8_sequence_width(text_, pos_);
    pos_ += width;
    return width != 0;
  }


  // Integers only, as the writer writes them: no "-0", no leading zeros, and
  // within the 64-bit range the reader keeps as an integer.
  bool number(std::optional<uint64_t>* unsigned_out) {
    size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    size_t digits = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    if (pos_ == digits) return false;
    if (!at_end() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
    if (text_[digits] == '0' && (pos_ - digits > 1 || negative)) return false;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (negative) {
      int64_t parsed;
      auto [end, error] = std::from_chars(first, last, parsed);
      return error == std::errc() && end == last;
    }
    uint64_t parsed;
    auto [end, error] = std::from_chars(first, last, parsed);
    if (error != std::errc() || end != last) return false;
    if (unsigned_out != nullptr) *unsigned_out = parsed;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  CompactEvent event_;
};

}  // namespace

std::optional<CompactEvent> scan_compact_event(std::string_view payload) { return Scanner(payload).run(); }

}  // namespace velto::backends::local_api
