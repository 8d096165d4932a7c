// Feeds arbitrary bytes to the GGUF reader, with the engine's limits and with
// strict limits, and walks whatever it accepts.
#include <cstddef>
#include <cstdint>

#include "engine/model/gguf_limits.h"
#include "gguf/gguf_reader.h"
#include "gguf/gguf_source.h"

namespace {

using namespace velto;

void walk(const gguf::GgufFile& file) {
  for (const auto& [key, value] : file.metadata) {
    (void)file.find(key);
    (void)file.string(key);
    (void)file.integer(key);
    (void)file.real(key);
    (void)file.boolean(key);
  }
  for (const auto& tensor : file.tensors) {
    (void)file.tensor(tensor.name);
    (void)file.tensor_bytes(tensor);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  const gguf::Limits strict{.max_string_bytes = 4096,
                            .max_array_elements = 4096,
                            .max_metadata_count = 256,
                            .max_tensor_count = 256};
  for (const auto& limits : {engine_server::engine_gguf_limits(), strict}) {
    auto file = gguf::read_gguf(gguf::memory_source(bytes, size), limits);
    if (file) walk(*file);
  }
  (void)gguf::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
