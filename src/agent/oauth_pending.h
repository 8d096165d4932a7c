// OauthPending: the sign-ins waiting for their browser loopback, by port.
// Registered empty at start-up; oauth_start and oauth_wait (agent/
// oauth_loopback.h) are the only users. The lock is held only for map
// updates and look-ups, never across a wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velto::agent {

class SignInResult;    // the one-shot channel carrying the query string
class SignInListener;  // the listener task on the loopback port

struct PendingSignIn {
  std::shared_ptr<SignInResult> receiver;  // empty once a waiter took it
  std::shared_ptr<SignInListener> listener;
  uint64_t start_id = 0;
};

struct OauthPending {
  std::mutex mutex;
  std::map<uint16_t, PendingSignIn> pending;
};

}  // namespace velto::agent
