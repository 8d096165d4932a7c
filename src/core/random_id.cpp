/*
 * Turns kernel random bytes into hexadecimal text and UUIDs. fill_random does the reading and
 * reports failure as a Status; random_hex and new_uuid_v4 go through must_fill_random, which ends
 * the program instead, so neither builds text from a partly filled buffer.
 */
#include "core/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "core/lower_hex.h"

namespace velto::core {

Status fill_random(unsigned char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = ::getrandom(out + done, count - done, 0);
    if (got < 0) {
      // An interrupted call gave no bytes, so it is repeated; a short read only advances done, and
      // the loop asks for the rest.
      if (errno == EINTR) continue;
      return fail(ErrorKind::kIo, "the system's random source failed", errno);
    }
    done += static_cast<size_t>(got);
  }
  return {};
}

namespace {

// The makers cannot go on without fresh bytes: a failing source is a broken
// invariant, never a reason to fall back to something predictable.
void must_fill_random(unsigned char* out, size_t count) {
  auto filled = fill_random(out, count);
  if (filled) return;
  std::string message = filled.error().message;
  message += " (os error ";
  message += std::to_string(filled.error().os_code);
  message += ')';
  fatal_invariant(message);
}

}  // namespace

std::string random_hex(size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  must_fill_random(bytes.data(), bytes.size());
  return lower_hex(bytes.data(), bytes.size());
}

std::string new_uuid_v4() {
  unsigned char bytes[16];
  must_fill_random(bytes, sizeof bytes);
  // The upper half of byte 6 becomes 4, the version (0xAB turns into 0x4B), and the top two bits
  // of byte 8 become binary 10, the variant (0xFF turns into 0xBF).
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = lower_hex(bytes, sizeof bytes);
  std::string out;
  out.reserve(36);
  for (size_t at = 0; at < hex.size(); at += 4) {
    // Offsets count hex digits, not bytes, which gives groups of 8, 4, 4, 4 and 12.
    if (at == 8 || at == 12 || at == 16 || at == 20) out.push_back('-');
    out.append(hex, at, 4);
  }
  return out;
}

}  // namespace velto::core
