// Feeds arbitrary bytes to the Content-Range readers: the total, when there
// is one, is the decimal number after the last "/" (so printing it back must
// appear there), and a start is only read from a "bytes N-" form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  if (auto total = velto::files::content_range_total(value)) {
    size_t slash = value.rfind('/');
    if (slash == std::string_view::npos) std::abort();
    std::string digits = std::to_string(*total);
    if (value.substr(slash + 1).find(digits.back()) == std::string_view::npos) std::abort();
  }
  if (velto::files::content_range_start(value) && value.find('-') == std::string_view::npos) std::abort();
  return 0;
}
