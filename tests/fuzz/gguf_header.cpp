// Feeds arbitrary bytes through the backend's GGUF header reader, through the
// same 8 KiB buffer the file reads use, with both stop rules. The reader must
// answer a result or nothing for every input and never read past its input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gguf/gguf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)velto::gguf::read_gguf_header_bytes(bytes, false);
  (void)velto::gguf::read_gguf_header_bytes(bytes, true);
  return 0;
}
