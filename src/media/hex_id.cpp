#include "media/hex_id.h"

#include "core/lower_hex.h"
#include "core/random_id.h"
#include "core/result.h"

namespace velto::media {

std::string hex_encode_16(const std::array<uint8_t, 16>& bytes) {
  return core::lower_hex(bytes.data(), bytes.size());
}

std::string new_job_id() {
  std::array<uint8_t, 16> bytes{};
  if (auto filled = core::fill_random(bytes.data(), bytes.size()); !filled) {
    core::fatal_invariant(filled.error().message);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return hex_encode_16(bytes);
}

}  // namespace velto::media
