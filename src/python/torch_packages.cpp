#include "python/torch_packages.h"

#include <system_error>

namespace velto::python {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool any_child_has_torch(const fs::path& lib) {
  std::error_code ec;
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_dir(it->path() / "site-packages" / "torch")) return true;
  }
  return false;
}

}  // namespace

bool site_packages_has(const fs::path& env) {
  if (env.empty()) return false;
  if (is_dir(env / "Lib" / "site-packages" / "torch")) return true;
  if (is_dir(env / "site-packages" / "torch")) return true;
  for (const char* lib : {"lib", "lib64"}) {
    if (is_dir(env / lib / "site-packages" / "torch")) return true;
    if (any_child_has_torch(env / lib)) return true;
  }
  return false;
}

}  // namespace velto::python
