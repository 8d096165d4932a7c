// Feeds arbitrary text to the export's reference scanner: every reference it
// reports must lie inside the text, in order and without overlap, be the
// quoted value of a "data" key, and carry 64 lower-case hex digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/attachment_references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t next_free = 0;
  for (const auto& reference : velto::files::find_data_references(text)) {
    if (reference.offset < next_free || reference.offset == 0) std::abort();
    if (reference.offset + velto::files::kReferenceLength >= text.size()) std::abort();
    if (text.substr(reference.offset, 17) != "kh-attachment:v1:") std::abort();
    if (text[reference.offset - 1] != '"' || text[reference.offset + velto::files::kReferenceLength] != '"') {
      std::abort();
    }
    if (reference.id != text.substr(reference.offset + 17, 64)) std::abort();
    for (char c : reference.id) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
    }
    next_free = reference.offset + velto::files::kReferenceLength;
  }
  return 0;
}
