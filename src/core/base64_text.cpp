#include "core/base64_text.h"

#include "core/text.h"

namespace velto::files {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

core::Result<std::string> decode_base64(std::string_view encoded) {
  if (encoded.size() % 4 != 0) {
    return core::fail(core::ErrorKind::kInvalidArgument, "Invalid input length");
  }
  std::string out;
  out.reserve(encoded.size() / 4 * 3);
  for (size_t i = 0; i < encoded.size(); i += 4) {
    const bool last = i + 4 == encoded.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = encoded[i + k];
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0 || (values[k] = sextet(c)) < 0) {
        return core::fail(core::ErrorKind::kInvalidArgument,
                          "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                              ", offset " + std::to_string(i + k) + ".");
      }
    }
    // Bits left over after the last whole byte must be zero: otherwise two
    // different texts would decode to the same bytes.
    const int leftover_index = padding == 2 ? 1 : 2;
    if (padding > 0 && (values[leftover_index] & (padding == 2 ? 0x0F : 0x03)) != 0) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        "Invalid last symbol " +
                            std::to_string(static_cast<unsigned char>(encoded[i + leftover_index])) +
                            ", offset " + std::to_string(i + leftover_index) + ".");
    }
    const uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    out.push_back(static_cast<char>(group >> 16));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

core::Result<std::string> decode_base64_text(std::string_view label, std::string_view value) {
  auto bytes = decode_base64(core::trim(value));
  if (!bytes) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "the " + std::string(label) + " is not valid base64: " + bytes.error().message);
  }
  if (!is_utf8(*bytes)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "the " + std::string(label) + " is not valid text");
  }
  return *bytes;
}

}  // namespace velto::files
