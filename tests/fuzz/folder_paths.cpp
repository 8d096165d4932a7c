// Feeds arbitrary bytes to the reader of ComfyUI's folder map: every answer
// holds only lower-case types with at least one folder, each beginning "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/folder_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = velto::files::parse_folder_paths(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!map) return 0;
  if (map->empty()) std::abort();
  for (const auto& [type, folders] : *map) {
    for (char c : type) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (folders.empty()) std::abort();
    for (const auto& folder : folders) {
      if (folder.empty() || folder.front() != '/') std::abort();
    }
  }
  return 0;
}
