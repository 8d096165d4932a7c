#include "remote/session_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"
#include "core/same_secret.h"

namespace velto::remote {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  const unsigned char* done =
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &size);
  if (done == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::optional<nlohmann::json> decode_part(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto value = core::parse_json_bounded(*bytes);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<uint64_t> unsigned_claim(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> text_claim(const nlohmann::json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = alphabet_index(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Leftover bits must be zero, so each text has one decoding.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

core::Result<std::string> issue_session_token(std::string_view key, const std::string& ip, const std::string& sub,
                                              uint64_t iat, uint64_t now) {
  nlohmann::ordered_json header;
  header["typ"] = "JWT";
  header["alg"] = "HS256";
  nlohmann::ordered_json claims;
  claims["sub"] = sub;
  claims["ip"] = ip;
  claims["exp"] = now + kSessionLifetime;
  claims["iat"] = iat;
  std::string claims_text;
  try {
    claims_text = claims.dump();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::ErrorKind::kInvalidArgument, e.what());
  }
  std::string signing_input = base64url_encode(header.dump()) + "." + base64url_encode(claims_text);
  auto signature = hmac_sha256(key, signing_input);
  if (!signature) return core::fail(core::ErrorKind::kOther, "The session token could not be signed.");
  return signing_input + "." + base64url_encode(*signature);
}

namespace {

// The token this thread last found validly signed, with its key and claims.
// A device sends the same token with every request; checking its signature
// and reading its claims again each time is most of the check's cost. The
// expiry is still compared with the time on every call, and the token and key
// are compared in constant time, as the signature is.
struct LastVerified {
  std::string token;
  std::string key;
  Claims claims;
};

std::optional<LastVerified>& last_verified() {
  thread_local std::optional<LastVerified> last;
  return last;
}

bool in_date(uint64_t exp, uint64_t now) { return exp <= UINT64_MAX - kVerifyLeeway && now <= exp + kVerifyLeeway; }

std::optional<Claims> verify_signed_claims(std::string_view token, std::string_view key) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto header = decode_part(token.substr(0, first));
  if (!header) return std::nullopt;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return std::nullopt;
  auto expected = hmac_sha256(key, token.substr(0, second));
  if (!expected) return std::nullopt;
  if (!core::same_secret(token.substr(second + 1), base64url_encode(*expected))) return std::nullopt;
  auto claims = decode_part(token.substr(first + 1, second - first - 1));
  if (!claims) return std::nullopt;
  auto exp = unsigned_claim(*claims, "exp");
  auto iat = unsigned_claim(*claims, "iat");
  auto sub = text_claim(*claims, "sub");
  auto ip = text_claim(*claims, "ip");
  if (!exp || !iat || !sub || !ip) return std::nullopt;
  return Claims{std::move(*sub), std::move(*ip), *exp, *iat};
}

}  // namespace

std::optional<Claims> verify_session_token(std::string_view token, std::string_view key, uint64_t now) {
  auto& last = last_verified();
  if (last && core::same_secret(token, last->token) && core::same_secret(key, last->key)) {
    if (!in_date(last->claims.exp, now)) return std::nullopt;
    return last->claims;
  }
  auto claims = verify_signed_claims(token, key);
  if (!claims) return std::nullopt;
  last = LastVerified{std::string(token), std::string(key), *claims};
  if (!in_date(claims->exp, now)) return std::nullopt;
  return claims;
}

std::string session_cookie(std::string_view token) {
  return "kh-remote-token=" + std::string(token) + "; Path=/; Max-Age=" + std::to_string(kSessionLifetime) +
         "; SameSite=Strict";
}

}  // namespace velto::remote
