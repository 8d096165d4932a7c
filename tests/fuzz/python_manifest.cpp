// Feeds arbitrary bytes to the pinned-Python list reader: an accepted list
// has schema 1 and only builds with a safe relative interpreter path, an
// https address, a size and a 64-digit digest; a refusal is one sentence.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice/python_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = velto::voice::read_python_manifest(text);
  if (!manifest) {
    if (manifest.error().message.empty() || manifest.error().message.back() != '.') std::abort();
    return 0;
  }
  if (manifest->schema != 1) std::abort();
  for (const auto& build : manifest->builds) {
    const auto& exe = build.exe;
    if (exe.empty() || exe.front() == '/' || exe.find('\\') != std::string::npos) std::abort();
    for (size_t start = 0; start <= exe.size();) {
      size_t end = std::min(exe.find('/', start), exe.size());
      if (exe.compare(start, end - start, "..") == 0) std::abort();
      start = end + 1;
    }
    if (!build.file.url.starts_with("https://") || build.file.size == 0 || build.file.sha256.size() != 64) std::abort();
    auto found = velto::voice::python_build_for_target(manifest->builds, build.target);
    if (!found || found->target != build.target) std::abort();
  }
  return 0;
}
