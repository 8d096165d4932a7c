// minisign signatures: reading a public-key file and a signature file in the
// published formats and checking a file's bytes against them with Ed25519
// (OpenSSL). "ED" signatures sign the BLAKE2b-512 digest of the bytes; the
// legacy "Ed" signatures sign the bytes themselves. The key ids must match and
// the trusted comment's global signature must hold as well.
//
// Failures are plain sentences without a final full stop, meant to follow a
// caller's "…: ". Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::core {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(bytes)
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The text of a ".pub" file: an optional "untrusted comment:" line, then the
// Base64 key line.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// The text of a ".minisig" file: comment line, signature line, "trusted
// comment:" line, global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view bytes);

}  // namespace velto::core
