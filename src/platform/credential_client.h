// CredentialClient: one entry per (service, account) pair in the system's
// credential store, holding one text value. The store's chunking and account
// rules are built on these three operations, so tests can put a fake client
// in place of the real one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace velto::platform {

class CredentialClient {
 public:
  virtual ~CredentialClient() = default;
  // Creates or replaces the entry.
  virtual core::Status write(const std::string& service, const std::string& account,
                             const std::string& value) = 0;
  // The entry's text, or nullopt when there is no such entry.
  virtual core::Result<std::optional<std::string>> read(const std::string& service,
                                                        const std::string& account) = 0;
  // True when an entry was removed, false when there was none.
  virtual core::Result<bool> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service of the desktop session (libsecret): one item per entry in
// the default collection, with the attributes "service" and "account" and the
// label "Velto AI: <account>"; values are stored byte-exact as "text/plain".
// When the session bus or the service cannot be reached, errors begin with
// "keychain unavailable: ". Blocking; thread-safe.
CredentialClient& secret_service_client();

}  // namespace velto::platform
