// Feeds arbitrary bytes to the requirements.txt reader: every name it keeps
// is normalised (lower case, no "_" or ".", no "-" at either end or twice in
// a row) and kept once, the essential flag never turns back on, and the
// package list starts with torch and names each pip package once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "python/requirements_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto requirements = velto::python::parse_requirements(text);
  std::set<std::string> names;
  bool essential = true;
  for (const auto& requirement : requirements) {
    const std::string& name = requirement.name;
    if (name.empty() || name.front() == '-' || name.back() == '-' || name.find("--") != std::string::npos) {
      std::abort();
    }
    for (char c : name) {
      if ((c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '#' || c == ';' || c == '@') std::abort();
    }
    if (!names.insert(name).second) std::abort();
    if (requirement.essential && !essential) std::abort();
    essential = requirement.essential;
  }
  auto packages = velto::python::comfy_package_list(requirements);
  if (packages.empty() || packages.front().pip_name != "torch" || !packages.front().required) std::abort();
  std::set<std::string> pip_names;
  for (const auto& package : packages) {
    if (!pip_names.insert(package.pip_name).second) std::abort();
  }
  return 0;
}
