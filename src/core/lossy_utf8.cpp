/*
 * Decodes bytes that may hold broken UTF-8, as text or as code points, and encodes single code
 * points. Both decoders step through the input with sequence_length, whose sign tells them to take
 * a sequence or to put one replacement and skip. The text decoder also copies plain ASCII
 * stretches in bulk. Each step moves at least one byte forward, so the loops end on any input.
 */
#include "core/lossy_utf8.h"

#include <cstdint>
#include <cstring>

namespace velto::process {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `at`, or the length of the maximal
// subpart to replace (as a negative number) when it is invalid.
int sequence_length(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  int need;
  // Bounds of the second byte only, narrowed for four leads: E0 and F0 refuse overlong forms, ED
  // refuses surrogates, F4 refuses values above 10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // k equals the bytes accepted so far, lead included: E2 82 at the end of the input gives -2,
    // while E2 41 gives -1 and leaves 41 to be read afresh.
    if (at + k >= s.size()) return -k;
    uint8_t c = byte(at + k);
    uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (c < low || c > high) return -k;
  }
  return need + 1;
}

// Number of leading bytes below 0x80, eight at a time while it can.
size_t ascii_run(std::string_view s, size_t at) {
  size_t i = at;
  while (i + 8 <= s.size()) {
    uint64_t word;
    // Copying avoids an unaligned read. The mask tests the top bit of all eight bytes, so byte
    // order does not matter; the loop below finds the exact end.
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
  return i - at;
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  size_t at = ascii_run(bytes, 0);
  out.append(bytes.substr(0, at));
  while (at < bytes.size()) {
    int length = sequence_length(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<size_t>(length)));
      at += static_cast<size_t>(length);
    } else {
      out.append(kReplacement);
      at += static_cast<size_t>(-length);
    }
    size_t run = ascii_run(bytes, at);
    out.append(bytes.substr(at, run));
    at += run;
  }
}

std::vector<char32_t> lossy_code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    int length = sequence_length(bytes, at);
    if (length < 0) {
      out.push_back(0xFFFD);
      at += static_cast<size_t>(-length);
      continue;
    }
    auto lead = static_cast<uint8_t>(bytes[at]);
    // The shift strips the length bits of the lead: for E2 82 AC, 0x7F >> 3 is 0x0F, so the value
    // goes 0x2, 0x82, 0x20AC.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) value = (value << 6) | (static_cast<uint8_t>(bytes[at + k]) & 0x3F);
    out.push_back(value);
    at += static_cast<size_t>(length);
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace velto::process
