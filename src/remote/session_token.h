// Session tokens of paired phones: compact HS256 JSON Web Tokens.
//
//   issue_session_token   header {"typ":"JWT","alg":"HS256"}, claims sub, ip,
//                         exp (= now + 3600), iat in that order; base64url
//                         without padding; the key's bytes as given
//   verify_session_token  HS256 only, signature compared in constant time,
//                         exp required and accepted while now <= exp + 60, the
//                         four claims read as Claims
//   base64url_encode / base64url_decode  without padding
//
// Pure functions of their inputs (OpenSSL's HMAC); thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::remote {

struct Claims {
  std::string sub;
  std::string ip;
  uint64_t exp = 0;
  uint64_t iat = 0;
};

inline constexpr uint64_t kSessionLifetime = 3600;
inline constexpr uint64_t kVerifyLeeway = 60;

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

core::Result<std::string> issue_session_token(std::string_view key, const std::string& ip, const std::string& sub,
                                              uint64_t iat, uint64_t now);
std::optional<Claims> verify_session_token(std::string_view token, std::string_view key, uint64_t now);

// "kh-remote-token=<token>; Path=/; Max-Age=3600; SameSite=Strict"
std::string session_cookie(std::string_view token);

}  // namespace velto::remote
