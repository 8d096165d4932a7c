// The files of a Hugging Face repository as the hub lists them: the rules on
// repository names and paths, and the reader of a listing. Standard library
// and nlohmann/json only: pure, safe from any thread.
//
//   is_safe_path_component  letters, digits, ".", "_", "-"; not "", "." or "..".
//   is_safe_repo_path       1–512 bytes, no leading "/", every part safe.
//   is_repo_id              exactly "owner/name", each 1–96 bytes of the same set.
//   parse_hf_listing        the "file" elements of a hub listing with a safe
//                           path and a usable size (the LFS size first);
//                           sha256 from the LFS "oid" (else "sha256") when it
//                           is 64 hex digits, lowercased; sorted by path.
//                           Malformed elements are skipped; no file left
//                           gives "the hub listed no files for this repository".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::python {

// The hub's web address; a parameter wherever the hub is reached.
inline constexpr std::string_view kHfHubBase = "https://huggingface.co";

// One file of a hub listing.
struct HubFile {
  std::string path;
  std::optional<std::string> sha256;
  uint64_t size = 0;
  bool operator==(const HubFile&) const = default;
};

bool is_safe_path_component(std::string_view text);
bool is_safe_repo_path(std::string_view text);
bool is_repo_id(std::string_view text);
core::Result<std::vector<HubFile>> parse_hf_listing(std::string_view body);

}  // namespace velto::python
