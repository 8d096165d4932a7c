#include "remote/secrets.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "core/lower_hex.h"
#include "process/now_unix_secs.h"

namespace velto::remote {
namespace {

uint64_t random_u64(const RemoteSources& sources) {
  unsigned char bytes[8];
  sources.random_bytes(bytes, sizeof bytes);
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

std::shared_ptr<const RemoteSources> system_remote_sources() {
  static const auto sources = std::make_shared<const RemoteSources>(RemoteSources{
      [] { return process::now_unix_secs(); },
      [](unsigned char* out, std::size_t size) {
        if (RAND_bytes(out, static_cast<int>(size)) != 1) {
          core::fatal_invariant("the system's secure random generator failed");
        }
      }});
  return sources;
}

std::string new_passcode(const RemoteSources& sources) {
  // Rejection sampling: draws above the largest multiple of 10^6 are redrawn.
  constexpr uint32_t kRange = 1'000'000;
  constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  uint32_t draw = 0;
  do {
    unsigned char bytes[4];
    sources.random_bytes(bytes, sizeof bytes);
    std::memcpy(&draw, bytes, sizeof draw);
  } while (draw >= kLimit);
  char text[8];
  std::snprintf(text, sizeof text, "%06u", draw % kRange);
  return text;
}

std::string new_session_key(const RemoteSources& sources) {
  unsigned char bytes[32];
  sources.random_bytes(bytes, sizeof bytes);
  return core::lower_hex(bytes, sizeof bytes);
}

std::string new_device_id(const RemoteSources& sources) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(random_u64(sources)));
  return "dev-" + std::to_string(sources.now()) + "-" + hex;
}

}  // namespace velto::remote

namespace velto::remote {

RemoteServices::RemoteServices() : sources(system_remote_sources()) {}

}  // namespace velto::remote
