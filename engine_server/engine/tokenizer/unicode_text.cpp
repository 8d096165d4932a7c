/*
 * Sorts code points into letters, numbers, spaces and punctuation, and maps every byte value to a
 * visible character and back. ASCII is settled by plain comparisons. Beyond ASCII, spaces come
 * from a fixed list, while the other three classes go through in_class, which encodes the code
 * point as UTF-8, matches it with RE2 and keeps the answer. Each of those three has its own
 * pattern, cache and mutex, created on first use.
 */
#include "engine/tokenizer/unicode_text.h"

#include <re2/re2.h>

#include <mutex>
#include <unordered_map>

namespace velto::engine_server {

namespace {

// Non-ASCII classes come from RE2's Unicode tables, remembered per code point.
bool in_class(uint32_t cp, const RE2& pattern, std::unordered_map<uint32_t, bool>& cache, std::mutex& lock) {
  // Held over lookup, match and insert, since concurrent callers share the cache and an insert may
  // rehash it.
  std::lock_guard guard(lock);
  auto found = cache.find(cp);
  if (found != cache.end()) return found->second;
  bool member = RE2::FullMatch(encode_utf8(cp), pattern);
  cache.emplace(cp, member);
  return member;
}

}  // namespace

bool is_letter(uint32_t cp) {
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
      // Bytes outside the printable ranges take code points from 256 upwards in byte order, so
      // they can't collide with bytes that keep their own value: 0x00 becomes 256, and space, the
      // 33rd such byte, becomes 288.
      uint32_t cp = printable ? static_cast<uint32_t>(b) : static_cast<uint32_t>(256 + extra++);
      to_text[b] = encode_utf8(cp);
      to_byte[cp] = b;
    }
  }
};
const ByteMap& byte_map() {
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
