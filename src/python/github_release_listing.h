// Reading the digest and size of one file from what a GitHub release
// publishes about it. Pure: text in, answer out; no I/O.
//
//   read_github_release_asset  the releases API answer for one tag
//                              ({"assets": [{"name", "size", "digest"}]}):
//                              the asset of that name, its "digest" of the
//                              form "sha256:<64 hex>" and its "size" (1 to
//                              `largest` bytes)
//   read_checksum_file         a "sha256sum"-style file: lines of
//                              "<64 hex>  <name>" (a "*" or "./" before the
//                              name is allowed); a name listed twice with two
//                              digests is refused
//
// `host` names the listing's site in the sentences. Every failure is one
// sentence for the user. Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "python/publisher_digest.h"

namespace velto::python {

core::Result<ExpectedFile> read_github_release_asset(std::string_view text, std::string_view name,
                                                     std::string_view host, uint64_t largest);
core::Result<ExpectedFile> read_checksum_file(std::string_view text, std::string_view name, std::string_view host);

// Whether `text` is exactly 64 hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace velto::python
