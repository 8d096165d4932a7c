// Feeds arbitrary bytes to the streaming reader of model lists and checks it
// against reading the whole JSON tree: both must find the same ids, or both
// none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/local_api/model_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  using velto::backends::local_api::read_model_ids;
  using velto::backends::local_api::read_model_ids_parsed;
  if (read_model_ids(body) != read_model_ids_parsed(body)) std::abort();
  return 0;
}
