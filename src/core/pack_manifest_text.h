// The ".kh-pack.json" record of a model pack as text: its pure writer and
// reader (standard library and nlohmann/json only).
//
//   serialize_model_files_manifest  one line, no whitespace, keys in the order
//                                   revision, files, path, size.
//   parse_pack_manifest             any layout of the same record (object or
//                                   two-element array, files as objects or
//                                   pairs, unknown keys skipped); a doubled
//                                   key, a missing field, a negative or
//                                   fractional size, or more than whitespace
//                                   after the record gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest_records.h"

namespace velto::core {

struct Manifest {
  std::string revision;
  std::vector<ManifestFile> files;
};

std::string serialize_model_files_manifest(const Manifest& manifest);
std::optional<Manifest> parse_pack_manifest(std::string_view text);

}  // namespace velto::core
