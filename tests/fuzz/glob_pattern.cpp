// Feeds a glob pattern and a name from arbitrary bytes (split at the first
// zero byte) to the listing's glob matcher. It must never crash or hang, and
// a pattern without wildcard characters must match exactly its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/glob_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return 0;
  const auto compiled = velto::files::GlobPattern::compile(pattern);
  if (!compiled) return 0;
  for (const auto& component : compiled->components()) {
    if (component.any_folders) continue;
    (void)velto::files::GlobPattern::matches(component, name);
  }
  const bool plain = pattern.find_first_of("*?[/") == std::string_view::npos && !pattern.empty();
  if (plain && compiled->components().size() == 1) {
    const bool matched = velto::files::GlobPattern::matches(compiled->components()[0], name);
    if (matched != (pattern == name)) std::abort();
  }
  return 0;
}
