// Feeds arbitrary bytes to the strict Base64 decoder of uploads: it must
// never crash, accept only whole padded groups, and decode its own encoding
// of what it decoded to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = velto::files::decode_base64(input);
  if (!decoded) return 0;
  if (input.size() % 4 != 0 || decoded->size() != input.size() / 4 * 3 - (input.ends_with("==") ? 2 : input.ends_with("=") ? 1 : 0)) {
    std::abort();
  }
  // Canonical: the only text that decodes to these bytes is their encoding.
  if (velto::files::encode_base64(*decoded) != input) std::abort();
  return 0;
}
