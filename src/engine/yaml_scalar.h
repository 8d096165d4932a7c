// YAML values told apart as ComfyUI's reader (PyYAML's safe loader, YAML
// 1.1) tells them: a plain scalar may be null, a boolean (true, False, yes,
// no, on, off …), an integer or a float; a quoted scalar is always a string.
// Tags other than the non-specific "!" and "!!str" are looked through.
#pragma once

#include <optional>
#include <string>

namespace YAML {
class Node;
}

namespace velto::comfy {

// The text of a scalar that reads as a string; nothing for other values.
std::optional<std::string> yaml_string(const YAML::Node& node);
// Python's truth of the value: null false, booleans themselves, numbers when
// not zero, strings, lists and mappings when not empty.
bool yaml_truthy(const YAML::Node& node);

}  // namespace velto::comfy
