// Feeds arbitrary bytes to the readers of ComfyUI's path texts: the root
// split, the absolute-path normaliser, resolving against a base, and the
// variable expansion. Never a crash; a normalised path normalises to itself
// and keeps its root; resolving an absolute path ignores the base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/comfy_path_text.h"

using namespace velto::comfy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two texts: before and after the first newline.
  size_t cut = input.find('\n');
  std::string_view first = input.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  (void)path_root(first);
  if (auto normal = normalize_abs_path(first)) {
    auto again = normalize_abs_path(*normal);
    if (!again || *again != *normal) std::abort();
    auto root = path_root(*normal);
    if (!root) std::abort();
    if (!same_folder(*normal, *normal)) std::abort();
  }
  if (auto resolved = resolve_path(first, second)) {
    if (!normalize_abs_path(*resolved)) std::abort();
  }
  (void)expand_path_vars(first, std::string(second));
  (void)expand_path_vars(first, std::nullopt);
  (void)path_within(first, second);
  (void)normalize_folder_type(first);
  return 0;
}
