// The credential store: the secrets the interface must not keep in its own
// storage (provider keys, tokens, the cloud session, parked backend keys),
// kept in the system's credential store under one service name.
//
// Values longer than 1000 UTF-16 code units are split over the entries
// "<account>#0", "#1", … (cut between characters) with the head
// "__kh_chunks__:N" under the account itself. Every operation takes the one
// process-wide credential-store lock for its whole run, so a reader never
// sees a half-written value of this process. Blocking: run on the blocking
// pool.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/credential_client.h"

namespace velto::agent {

inline constexpr std::string_view kCredentialService = "zez.erudidi.dadavivizeve";
inline constexpr size_t kChunkUnits = 1000;
inline constexpr size_t kSweepLimit = 64;

// Every account this app keeps in the credential store, in order.
std::span<const std::string_view> secret_accounts();

// Refuses (with a warning that names no account) an account not in the table.
core::Status check_secret_account(std::string_view account);
// "parked-key:" + id for an id of 1-64 bytes of a-z, 0-9 and "-"; else the
// refusal (the warning carries only the id's length).
core::Result<std::string> parked_key_account(std::string_view backend_id);

// Length in UTF-16 code units of UTF-8 text.
size_t utf16_units(std::string_view text);
// The pieces of a value, each at most `limit` units, cut between characters.
std::vector<std::string> split_into_chunks(std::string_view value, size_t limit = kChunkUnits);

// The store operations over a client. Each takes the credential-store lock.
core::Result<std::optional<std::string>> keyring_read(platform::CredentialClient& client,
                                                      const std::string& account);
core::Status keyring_store(platform::CredentialClient& client, const std::string& account,
                           const std::string& value);
core::Status keyring_delete(platform::CredentialClient& client, const std::string& account);

// The command bodies: the check, then one store job. An empty value deletes.
core::Result<std::optional<std::string>> secret_get(platform::CredentialClient& client,
                                                    const std::string& account);
core::Status secret_set(platform::CredentialClient& client, const std::string& account,
                        const std::string& value);
core::Status secret_delete(platform::CredentialClient& client, const std::string& account);
core::Result<std::optional<std::string>> secret_park_get(platform::CredentialClient& client,
                                                         const std::string& backend_id);
core::Status secret_park_set(platform::CredentialClient& client, const std::string& backend_id,
                             const std::string& value);
core::Status secret_park_delete(platform::CredentialClient& client, const std::string& backend_id);

}  // namespace velto::agent
