// The npm registry's published integrity of one package version, read from
// the version's document (GET <registry>/<name>/<version>, the registry's
// own JSON), so that a download can be checked without a value built into
// the program.
//
//   read_npm_dist_integrity   the document's dist.integrity when the
//                        document is an object naming `name` and `version`
//                        and the value holds a "sha512-" entry of exactly 88
//                        base64 characters; else why not
//   npm_dist_integrity   the GET (get_publisher_json's rules) and the read
// Reasons are short lower-case texts for a caller's sentence. Blocking.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "python/metadata_get.h"

namespace velto::python {

// A package document is small; one far larger is not the registry's.
inline constexpr std::size_t kNpmDocumentCap = std::size_t{1} << 20;

std::expected<std::string, std::string> read_npm_dist_integrity(const nlohmann::json& document, std::string_view name,
                                                                 std::string_view version);

std::expected<std::string, std::string> npm_dist_integrity(const std::string& registry, std::string_view name,
                                                           std::string_view version, MetadataAccess access);

}  // namespace velto::python
