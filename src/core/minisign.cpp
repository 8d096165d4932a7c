/*
 * Reads minisign key and signature texts into fixed-size records and checks a file's bytes against
 * them. Both parsers split the text into lines, drop a leading untrusted comment, decode Base64
 * and check the exact length before copying parts out. verify_minisign takes the two records and
 * succeeds only when the key ids match and two Ed25519 checks hold, one over the file or its
 * digest and one over the signature joined with its trusted comment.
 */
#include "core/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/text.h"
#include "core/base64_text.h"

namespace velto::core {
namespace {

std::unexpected<Error> invalid(std::string text) { return fail(ErrorKind::kInvalidArgument, std::move(text)); }

// The non-empty lines of a text, each trimmed.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "a\n" the last pass starts at the text's end and yields an empty line, which is dropped;
  // `start` then passes the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// `signature` must point to 64 readable bytes, as that length is fixed below. A failure to set up
// OpenSSL also answers false, so it cannot pass for a valid signature.
bool ed25519_verify(const std::array<uint8_t, 32>& public_key, const uint8_t* signature,
                    const unsigned char* message, size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself; for the same reason the whole
  // message goes in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL can also answer zero or a negative number, so only an exact 1 counts as success.
  return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

std::optional<std::array<uint8_t, 64>> blake2b512(std::string_view bytes) {
  std::array<uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != 64) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  std::vector<std::string> lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  // Only the first remaining line is used as the key; lines after it are ignored.
  if (lines.empty()) return invalid("the key file holds no key line");
  auto raw = files::decode_base64(lines.front());
  if (!raw) return invalid("the key line is not valid base64");
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of public key; the fixed offsets below rely on
  // this check.
  if (raw->size() != 42) return invalid("the key line has the wrong length for a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return invalid("the key is not an Ed25519 minisign key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::vector<std::string> lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() < 3) return invalid("the signature file is incomplete");
  auto raw = files::decode_base64(lines[0]);
  if (!raw) return invalid("the signature line is not valid base64");
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw->size() != 74) return invalid("the signature line has the wrong length for a minisign signature");
  MinisignSignature signature;
  // The two marks differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return invalid("the signature uses an unknown algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[1].starts_with(kTrusted)) return invalid("the signature has no trusted comment");
  signature.trusted_comment = lines[1].substr(kTrusted.size());
  auto global = files::decode_base64(lines[2]);
  if (!global || global->size() != 64) return invalid("the trusted comment's signature is not valid");
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view bytes) {
  // A matching id proves nothing by itself; comparing it first gives a clearer reason than a
  // failed signature check would.
  if (key.key_id != signature.key_id) return invalid("the file was signed with another key");
  std::string_view message = bytes;
  // Declared outside the branch because `message` may point into it until the check below is done.
  std::array<uint8_t, 64> digest{};
  if (signature.prehashed) {
    auto hashed = blake2b512(bytes);
    if (!hashed) return invalid("the file's digest could not be computed");
    digest = *hashed;
    message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (!ed25519_verify(key.public_key, signature.signature.data(),
                      reinterpret_cast<const unsigned char*>(message.data()), message.size())) {
    return invalid("the signature is not valid for this file");
  }
  // The signed text is the 64 raw signature bytes followed by the comment, so a comment taken from
  // another signature does not pass.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.public_key, signature.global_signature.data(),
                      reinterpret_cast<const unsigned char*>(global.data()), global.size())) {
    return invalid("the trusted comment's signature is not valid");
  }
  return {};
}

}  // namespace velto::core
