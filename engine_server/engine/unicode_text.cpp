/*
 * Decodes and encodes UTF-8, classifies code points and holds the two-way table between bytes and
 * visible characters. The parts build on each other: in_class needs encode_utf8 to hand RE2 a
 * string, and ByteMap uses it to spell its characters. The RE2 answers are cached for the life of
 * the process, one cache per class, each behind its own mutex.
 */
#include "engine/unicode_text.h"

#include <re2/re2.h>

#include <mutex>
#include <unordered_map>

namespace velto::engine_server {

size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

uint32_t next_code_point(std::string_view text, size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  size_t length = utf8_sequence_length(lead);
  // Reading text[pos] above requires pos < text.size(). A sequence cut off by the end of the text
  // is treated like a stray byte, which keeps the loop below inside the view.
  if (length == 1 || pos + length > text.size()) {
    ++pos;
    return lead;
  }
  uint32_t cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[pos + k]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  pos += length;
  return cp;
}

std::string encode_utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

namespace {

// Non-ASCII classes come from RE2's Unicode tables, remembered per code point.
bool in_class(uint32_t cp, const RE2& pattern, std::unordered_map<uint32_t, bool>& cache, std::mutex& lock) {
  std::lock_guard guard(lock);
  auto found = cache.find(cp);
  if (found != cache.end()) return found->second;
  // The match must cover the whole encoded character, so the pattern tests exactly one code point.
  bool member = RE2::FullMatch(encode_utf8(cp), pattern);
  cache.emplace(cp, member);
  return member;
}

}  // namespace

bool is_letter(uint32_t cp) {
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. The neighbours
  // stay out, as '@' becomes 0x60 and '[' becomes 0x7B, just outside 'a' to 'z'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  static const RE2 pattern("\\p{L}");
  static std::unordered_map<uint32_t, bool> cache;
  static std::mutex lock;
  return in_class(cp, pattern, cache, lock);
}

bool is_number(uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  static const RE2 pattern("\\p{N}");
  static std::unordered_map<uint32_t, bool> cache;
  static std::mutex lock;
  return in_class(cp, pattern, cache, lock);
}

bool is_space(uint32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_punctuation(uint32_t cp) {
  // The ASCII ranges take in every visible character that isn't a letter or digit, so '$' and '+'
  // count here although Unicode's \p{P} leaves them out.
  if (cp < 0x80) return (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) || (cp >= 123 && cp <= 126);
  static const RE2 pattern("\\p{P}");
  static std::unordered_map<uint32_t, bool> cache;
  static std::mutex lock;
  return in_class(cp, pattern, cache, lock);
}

namespace {
struct ByteMap {
  std::vector<std::string> to_text;
  std::unordered_map<uint32_t, int> to_byte;
  ByteMap() : to_text(256) {
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      // extra advances only for bytes that can't stand for themselves, so the numbering depends on
      // visiting bytes in ascending order. Newline (10) becomes 266 and 0x7F becomes 289.
      uint32_t cp = printable ? static_cast<uint32_t>(b) : static_cast<uint32_t>(256 + extra++);
      to_text[b] = encode_utf8(cp);
      to_byte[cp] = b;
    }
  }
};
const ByteMap& byte_map() {
  // Built once, on the first call, and only read afterwards, so lookups need no lock.
  static const ByteMap map;
  return map;
}
}  // namespace

const std::vector<std::string>& byte_to_unicode() { return byte_map().to_text; }

int unicode_to_byte(uint32_t cp) {
  const auto& map = byte_map().to_byte;
  auto found = map.find(cp);
  return found == map.end() ? -1 : found->second;
}

}  // namespace velto::engine_server
