// The embedded list of pinned private-Python builds ("python.json").
//
// Each build's SHA-256 is a build setting filled by the release process from
// the release's published sums; a build whose digest is empty is left out of
// the list, so that system gets no private Python rather than an unverified
// one. In test builds the file named by KH_PYTHON_MANIFEST replaces the list.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "voice/python_manifest.h"

namespace velto::python {

// The text of the list in force (see above).
std::string embedded_python_manifest_text();

// The pinned version and this system's interpreter path inside the "python"
// folder, when the list reads and holds this system's build.
struct PrivatePythonPin {
  std::string version;
  std::string exe;
};
std::optional<PrivatePythonPin> private_python_pin();

// The pinned version's major and minor number when the list reads and holds
// this system's build; touches no disk (3 and 12 for "3.12.15").
std::optional<std::pair<int, int>> read_private_python_manifest();

}  // namespace velto::python
