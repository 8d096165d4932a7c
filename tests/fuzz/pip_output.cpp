// Feeds arbitrary bytes, as pip's captured output and as nvidia-smi's answer,
// through the readers of those texts: none may crash, the tail is never longer
// than the output it came from, and a compute capability read from the text
// is at least the one read from any single line of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "python/pip_failure.h"
#include "python/pip_output_text.h"
#include "python/torch_index_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace velto::python;
  (void)pip_line_size(text);
  (void)classify_pip_output(text);
  (void)explain_pip_failure(classify_pip_output(text), text);
  std::string tail = pip_output_tail(text);
  if (tail.size() > text.size()) std::abort();
  auto best = read_compute_capability(text);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = read_compute_capability(text.substr(start, end - start));
    if (line && (!best || *line > *best)) std::abort();
    start = end + 1;
  }
  return 0;
}
