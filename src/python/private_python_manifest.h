// The embedded list of pinned private-Python builds ("python.json"), and the
// builds whose digest the release lists instead.
//
// A build's SHA-256 may be pinned by a build setting; such a build is in the
// embedded list. A build without a pinned digest is left out of that list
// and offered as a published build: its address and pinned size, with its
// digest to be read from the release's SHA256SUMS (publisher_digest.h) before
// the download starts. In test builds the file named by KH_PYTHON_MANIFEST
// replaces the list, and a build is published only when
// KH_PRIVATE_PYTHON_FROM_RELEASE is "1" (and no such file is named).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "python/publisher_digest.h"
#include "voice/python_manifest.h"

namespace velto::python {

// The text of the list in force (see above).
std::string embedded_python_manifest_text();

// A build whose digest comes from the release: `build.file.sha256` is empty
// until the listing has been read.
struct PublishedPythonBuild {
  std::string version;
  voice::PythonBuild build;
  PublisherListing listing;
};
std::optional<PublishedPythonBuild> published_python_build(std::string_view target);

// The pinned version and this system's interpreter path inside the "python"
// folder, when the list (or the published builds) holds this system's build.
struct PrivatePythonPin {
  std::string version;
  std::string exe;
};
std::optional<PrivatePythonPin> private_python_pin();

// The pinned version's major and minor number when the list (or the
// published builds) holds this system's build; touches no disk and no
// network (3 and 12 for "3.12.15").
std::optional<std::pair<int, int>> read_private_python_manifest();

}  // namespace velto::python
