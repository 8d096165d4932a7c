// Prints the private Python's embedded list of pinned builds, which the build
// writes as the voice loop's "python.json": both pin the same builds.
#include <cstdio>

#include "python/private_python_manifest.h"

int main() {
  const std::string text = velto::python::embedded_python_manifest_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
