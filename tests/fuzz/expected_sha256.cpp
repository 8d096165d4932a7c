// Feeds arbitrary bytes to the expected-digest check: an accepted digest is
// always 64 lower-case hexadecimal characters, and a refusal always names a
// count no larger than the input's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/expected_sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::files::parse_expected_sha256(text);
  if (parsed) {
    if (parsed->size() != 64) std::abort();
    for (char c : *parsed) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
  } else {
    const std::string prefix = "Expected sha256 must be 64 hex characters, got ";
    if (!parsed.error().message.starts_with(prefix)) std::abort();
    if (std::stoull(parsed.error().message.substr(prefix.size())) > size) std::abort();
  }
  return 0;
}
