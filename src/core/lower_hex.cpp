/*
 * Turns bytes into hexadecimal text, high half of each byte first, so 0x0A becomes "0a"; a count
 * of zero gives an empty string.
 */
#include "core/lower_hex.h"

namespace velto::core {

std::string lower_hex(const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace velto::core
