// Judging one request that reached the sign-in loopback listener, and the
// exact bytes of its answer. Pure (standard library and core text helpers
// only), so it can be called on any bytes without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::agent {

inline constexpr size_t kCallbackReadPiece = 2048;
inline constexpr size_t kCallbackHeadLimit = 16384;

// True once the bytes read are enough to judge: a blank line (CR LF CR LF)
// anywhere, or 16384 bytes or more.
bool callback_head_complete(std::string_view bytes);

struct CallbackVerdict {
  bool accepted = false;
  bool failed_sign_in = false;  // a parameter begins with "error="
  std::string query;            // exactly as received
};

// An accepted request: "GET /callback?<query>" whose query holds "code=" or
// "error=", a Host naming this listener, no Origin and, when present, the
// fetch metadata of a top-level navigation.
CallbackVerdict judge_callback_request(std::string_view bytes, uint16_t port);

// The whole answer: status line, headers and one of the three pages.
std::string callback_response(const CallbackVerdict& verdict);

}  // namespace velto::agent
