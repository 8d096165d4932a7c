/*
 * Stores, reads and removes text secrets in the desktop's Secret Service through libsecret's
 * blocking calls. Each operation builds an attribute table from service and account, passes it
 * with the shared schema to the library, and turns a GError into a core error through
 * client_error. The client keeps no state of its own, and callers reach its one instance through
 * secret_service_client.
 */
#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_client.h"

namespace velto::platform {
namespace {

// The schema is built on the first call and lives until the program ends, so the returned pointer
// can be kept.
const SecretSchema* entry_schema() {
  // DONT_MATCH_NAME: lookups go by the two attributes only, so any Secret
  // Service client (secret-tool) finds an entry by service and account.
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "zez.erudidi.dadavivizeve";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;
using Value = std::unique_ptr<SecretValue, ValueFree>;

Attributes entry_attributes(const std::string& service, const std::string& account) {
  // The strings outlive the table: it is used and dropped inside one call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  // The table has no free functions and keeps bare pointers, which is why the casts do no harm:
  // nothing is written or freed through them.
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return Attributes(table);
}

// The library's message; a bus or service that cannot be reached is marked
// so the interface can tell an unavailable store from other failures.
core::Error client_error(GError* error) {
  // Takes ownership of the error. The message is copied and the domain tested before g_error_free,
  // because both live inside the error; a null error gets the general text.
  std::string message = error && error->message ? error->message : "unknown credential store error";
  const bool unreachable = error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR);
  if (error) g_error_free(error);
  if (unreachable) return core::Error::make(core::ErrorKind::kUnavailable, "keychain unavailable: " + message);
  return core::Error::make(core::ErrorKind::kOther, std::move(message));
}

class SecretServiceClient final : public CredentialClient {
 public:
  core::Status write(const std::string& service, const std::string& account,
                     const std::string& value) override {
    auto attributes = entry_attributes(service, account);
    // The length is passed explicitly, so the value does not depend on a terminating zero.
    Value secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = "Velto AI: " + account;
    GError* error = nullptr;
    // An entry in the collection with the same attributes is updated, so writing the same service
    // and account twice leaves one secret.
    if (!secret_service_store_sync(nullptr, entry_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), secret.get(), nullptr, &error)) {
      return std::unexpected(client_error(error));
    }
    return {};
  }

  core::Result<std::optional<std::string>> read(const std::string& service,
                                                const std::string& account) override {
    auto attributes = entry_attributes(service, account);
    GError* error = nullptr;
    Value secret(secret_service_lookup_sync(nullptr, entry_schema(), attributes.get(), nullptr, &error));
    // The lookup gives null both for a failure and for no match, so the error must be tested
    // first; after that, null means there is no such entry.
    if (error) return std::unexpected(client_error(error));
    if (!secret) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    // The bytes belong to the secret and go away with it, so they are copied out by length before
    // it is released.
    return std::optional<std::string>(std::string(bytes, length));
  }

  core::Result<bool> remove(const std::string& service, const std::string& account) override {
    auto attributes = entry_attributes(service, account);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(nullptr, entry_schema(), attributes.get(), nullptr, &error);
    // A clear that matches nothing also returns FALSE but sets no error, so false reaches the
    // caller only when there was no entry to remove.
    if (error) return std::unexpected(client_error(error));
    return removed != FALSE;
  }
};

}  // namespace

CredentialClient& secret_service_client() {
  static SecretServiceClient client;
  return client;
}

}  // namespace velto::platform
