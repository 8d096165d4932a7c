/*
 * Compares secrets of equal length without revealing through timing where they differ; an empty
 * secret matches nothing.
 */
#include "core/same_secret.h"

#include <openssl/crypto.h>

namespace velto::core {

bool same_secret(std::string_view given, std::string_view secret) {
  return !secret.empty() && given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace velto::core
