// The packages a ComfyUI environment must have:
//
//   parse_requirements   ComfyUI's requirements.txt as normalised names, each
//                        essential or not (a comment about optional or
//                        non-essential dependencies switches the rest off)
//                        and whether it carried an environment marker
//   known_comfy_packages the built-in table (pip name, import name, checked
//                        by default)
//   comfy_package_list   torch, the file's known requirements without a
//                        marker, then the table's default rows as optional
//
// Pure; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velto::python {

struct Requirement {
  std::string name;  // normalised
  bool essential = true;
  bool has_marker = false;
  bool operator==(const Requirement&) const = default;
};
std::vector<Requirement> parse_requirements(std::string_view text);

struct KnownPackage {
  const char* pip_name;
  const char* import_name;
  bool checked_by_default;
};
const std::array<KnownPackage, 29>& known_comfy_packages();

struct EnvPackage {
  std::string pip_name;
  std::string import_name;
  bool required = false;
  bool operator==(const EnvPackage&) const = default;
};
std::vector<EnvPackage> comfy_package_list(const std::vector<Requirement>& requirements);

}  // namespace velto::python
