// Feeds arbitrary bytes to the reader of a character set's marker: it must
// never crash, and a marker it reads must read back the same from its own
// compact form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/character_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto marker = velto::files::parse_marker(input);
  if (!marker) return 0;
  auto again = velto::files::parse_marker(velto::files::marker_json(*marker));
  if (!again || again->bytes != marker->bytes || again->modified != marker->modified) std::abort();
  return 0;
}
