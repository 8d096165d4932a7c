/*
 * Keeps named secrets in the system's credential store and hides from callers that a long one is
 * spread over several entries. A command first checks its account name or backend id, then goes
 * through keyring_read, keyring_store or keyring_delete, which take the lock and run the matching
 * _unlocked function. Those functions share one layout: the account entry holds either the whole
 * value or a head that counts the pieces stored beside it. Writing and deleting order their steps
 * so that an interrupted run leaves a value that reads as whole or as absent, not as a mix.
 */
#include "agent/credential_store.h"

#include <array>
#include <exception>
#include <mutex>

#include "agent/chunk_head.h"
#include "core/logging.h"
#include "core/text.h"

namespace velto::agent {
namespace {

// Every account that this app keeps in the credential store and nothing else.
// A secret moved into the store later adds its line here.
constexpr std::array<std::string_view, 15> kSecretAccounts = {
    "ollama",
    "openai",
    "anthropic",
    "huggingface-token",
    "re-durer-session",
    "re-durer-session-code-verifier",
    "brave-api-key",
    "tavily-api-key",
    "civitai-api-key",
    "local-api-token",
    "studio-krea",
    "studio-openai",
    "studio-meshy",
    "studio-brave",
    "studio-hi3d",
};

constexpr std::string_view kLogTarget = "velto_ai::secrets";

// The mutex is not recursive, so code that already runs inside locked() must call the _unlocked
// functions and not the keyring_ ones, which would lock it again.
std::mutex& credential_store_lock() {
  static std::mutex lock;
  return lock;
}

std::string service() { return std::string(kCredentialService); }
std::string chunk_account(const std::string& account, size_t index) {
  return account + "#" + std::to_string(index);
}

// Width in bytes and in UTF-16 units of the character at `at`.
std::pair<size_t, size_t> char_width(std::string_view text, size_t at) {
  const size_t bytes = core::utf8_sequence_width(text, at);
  // A width of zero becomes one byte and one unit, so the loops that step by this result still
  // move forward.
  if (bytes == 0) return {1, 1};
  // Only a four-byte character lies beyond a single UTF-16 unit and needs a surrogate pair.
  return {bytes, bytes == 4 ? 2 : 1};
}

core::Status delete_entry(platform::CredentialClient& client, const std::string& account) {
  auto removed = client.remove(service(), account);
  if (!removed) return std::unexpected(std::move(removed).error());
  return {};
}

// Pieces are numbered without gaps, so the first missing number marks the end. With #0 to #4
// stored and a start of 3, this deletes #3 and #4 and stops at #5.
core::Status sweep_chunks(platform::CredentialClient& client, const std::string& account, size_t start) {
  for (size_t index = start; index < kSweepLimit; ++index) {
    const std::string name = chunk_account(account, index);
    auto piece = client.read(service(), name);
    if (!piece) return std::unexpected(std::move(piece).error());
    if (!*piece) return {};
    if (auto deleted = delete_entry(client, name); !deleted) return deleted;
  }
  return {};
}

core::Result<std::optional<std::string>> read_unlocked(platform::CredentialClient& client,
                                                       const std::string& account) {
  auto head = client.read(service(), account);
  if (!head || !*head) return head;
  // Text that does not parse as a chunk head is the value itself and goes back as it was read.
  const auto count = parse_chunk_head(**head);
  if (!count) return head;
  std::string value;
  for (uint64_t index = 0; index < *count; ++index) {
    auto piece = client.read(service(), chunk_account(account, index));
    if (!piece) return std::unexpected(std::move(piece).error());
    // A head with a missing piece reads as no value at all, so a caller never gets a shortened
    // secret.
    if (!*piece) return std::optional<std::string>{};
    value += **piece;
  }
  return std::optional<std::string>(std::move(value));
}

core::Status store_unlocked(platform::CredentialClient& client, const std::string& account,
                            const std::string& value) {
  if (utf16_units(value) <= kChunkUnits) {
    // This write also replaces an old chunk head, so the old pieces are already out of reach when
    // the sweep runs. The sweep's result is dropped because the new value is complete by then.
    if (auto written = client.write(service(), account, value); !written) return written;
    (void)sweep_chunks(client, account, 0);
    return {};
  }
  // An old head would join the new pieces with old ones if a write below
  // failed; without it a failed write reads as nothing. A whole old value
  // stays until the new head replaces it.
  auto old = client.read(service(), account);
  if (!old) return std::unexpected(std::move(old).error());
  if (*old && parse_chunk_head(**old)) {
    if (auto deleted = delete_entry(client, account); !deleted) return deleted;
  }
  const auto pieces = split_into_chunks(value);
  for (size_t index = 0; index < pieces.size(); ++index) {
    if (auto written = client.write(service(), chunk_account(account, index), pieces[index]); !written) {
      return written;
    }
  }
  // The head goes last because it is what makes the pieces readable. A value of 2500 ASCII
  // characters becomes pieces of 1000, 1000 and 500 under #0 to #2, then a head that counts 3; the
  // sweep starts at #3 to remove what a longer old value left.
  if (auto written = client.write(service(), account, chunk_head(pieces.size())); !written) return written;
  (void)sweep_chunks(client, account, pieces.size());
  return {};
}

core::Status delete_unlocked(platform::CredentialClient& client, const std::string& account) {
  // With the account entry gone first, the secret already reads as absent even if the sweep below
  // fails and its error is returned.
  if (auto deleted = delete_entry(client, account); !deleted) return deleted;
  return sweep_chunks(client, account, 0);
}

// Runs one store operation under the lock; an exception answers its message.
template <typename Operation>
auto locked(Operation operation) -> decltype(operation()) {
  try {
    // The guard sits inside the try, so a failure to lock also becomes an error result, and
    // unwinding frees the lock before that result is built.
    std::lock_guard guard(credential_store_lock());
    return operation();
  } catch (const std::exception& error) {
    return std::unexpected(core::Error::make(core::ErrorKind::kOther, error.what()));
  }
}

}  // namespace

std::span<const std::string_view> secret_accounts() { return kSecretAccounts; }

core::Status check_secret_account(std::string_view account) {
  const auto& table = kSecretAccounts;
  for (std::string_view allowed : table) {
    if (allowed == account) return {};
  }
  core::log::warn(kLogTarget, "refused a secret operation for an account this app does not store");
  std::string names;
  for (std::string_view allowed : table) {
    if (!names.empty()) names += ", ";
    names += allowed;
  }
  return core::fail(core::ErrorKind::kInvalidArgument,
                    "refused: '" + std::string(account) + "' is not one of the accounts this app stores (" +
                        names + ")");
}

core::Result<std::string> parked_key_account(std::string_view backend_id) {
  bool valid = !backend_id.empty() && backend_id.size() <= 64;
  for (char c : backend_id) {
    // One bad byte keeps `valid` false for the rest of the loop. Since "#" is refused, an id such
    // as "a#0" cannot reach the piece entry of the id "a".
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!valid) {
    core::log::warn(kLogTarget, "refused a parked-key operation for a backend id that failed validation",
                    {{"backend_id_len", backend_id.size()}});
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "refused: backend id must be 1-64 lowercase letters, digits and hyphens only");
  }
  // No account in kSecretAccounts starts with this prefix, so a parked key cannot overwrite a
  // listed one.
  return "parked-key:" + std::string(backend_id);
}

// "a", "é" and an emoji outside the basic plane take 1 + 2 + 4 bytes but count as 1 + 1 + 2 = 4
// units.
size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const auto [bytes, width] = char_width(text, at);
    at += bytes;
    units += width;
  }
  return units;
}

std::vector<std::string> split_into_chunks(std::string_view value, size_t limit) {
  std::vector<std::string> pieces;
  std::string current;
  size_t current_units = 0;
  for (size_t at = 0; at < value.size();) {
    const auto [bytes, width] = char_width(value, at);
    // The piece is closed before the character that would overflow it: with a limit of 3, two
    // letters and a two-unit emoji give 2 + 2 = 4, so the emoji opens the next piece. The empty
    // test avoids pushing an empty piece.
    if (!current.empty() && current_units + width > limit) {
      pieces.push_back(std::move(current));
      // A moved-from string has an unspecified content, so it is cleared before reuse.
      current.clear();
      current_units = 0;
    }
    current.append(value.substr(at, bytes));
    current_units += width;
    at += bytes;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

core::Result<std::optional<std::string>> keyring_read(platform::CredentialClient& client,
                                                      const std::string& account) {
  return locked([&] { return read_unlocked(client, account); });
}

core::Status keyring_store(platform::CredentialClient& client, const std::string& account,
                           const std::string& value) {
  return locked([&] { return store_unlocked(client, account, value); });
}

core::Status keyring_delete(platform::CredentialClient& client, const std::string& account) {
  return locked([&] { return delete_unlocked(client, account); });
}

core::Result<std::optional<std::string>> secret_get(platform::CredentialClient& client,
                                                    const std::string& account) {
  // The check runs before the store is touched, so a refused account never reaches the client.
  TRY(check_secret_account(account));
  return keyring_read(client, account);
}

core::Status secret_set(platform::CredentialClient& client, const std::string& account,
                        const std::string& value) {
  TRY(check_secret_account(account));
  return value.empty() ? keyring_delete(client, account) : keyring_store(client, account, value);
}

core::Status secret_delete(platform::CredentialClient& client, const std::string& account) {
  TRY(check_secret_account(account));
  return keyring_delete(client, account);
}

core::Result<std::optional<std::string>> secret_park_get(platform::CredentialClient& client,
                                                         const std::string& backend_id) {
  const std::string account = TRY(parked_key_account(backend_id));
  return keyring_read(client, account);
}

core::Status secret_park_set(platform::CredentialClient& client, const std::string& backend_id,
                             const std::string& value) {
  const std::string account = TRY(parked_key_account(backend_id));
  return value.empty() ? keyring_delete(client, account) : keyring_store(client, account, value);
}

core::Status secret_park_delete(platform::CredentialClient& client, const std::string& backend_id) {
  const std::string account = TRY(parked_key_account(backend_id));
  return keyring_delete(client, account);
}

}  // namespace velto::agent
