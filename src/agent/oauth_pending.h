// OauthPending: the managed record of a sign-in waiting for its browser
// loopback. Registered empty at start-up.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velto::agent {

struct PendingSignIn {
  std::string state;
  std::string code_verifier;
  uint16_t port = 0;
};

struct OauthPending {
  std::mutex mutex;
  std::optional<PendingSignIn> pending;
};

}  // namespace velto::agent
