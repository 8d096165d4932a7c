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
//   parse_hub_file_address  "<scheme>://<host>/<owner>/<name>/resolve/<revision>/<path>"
//                           split into its parts (path percent-decoded, each
//                           part safe), or nothing for any other address.
//   find_listed_file        the one "file" element of a listing with that path,
//                           read strictly: its size (the LFS size when it has
//                           LFS data) 1 byte to 1 PiB, and the LFS SHA-256 as
//                           64 hex digits when it has LFS data. Any fault of
//                           that element, or a second element with the path,
//                           is a refusal; the reason reads after "the hub's
//                           file listing ".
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

// A file on the hub, as its download address names it.
struct HubFileAddress {
  std::string scheme;  // lower case, as the address has it
  std::string origin;  // "<scheme>://<host>[:<port>]"
  std::string repo_id;
  std::string revision;
  std::string path;
};

// The largest file size a listing may give: 1 PiB.
inline constexpr uint64_t kMaxListedFileSize = 1ULL << 50;

bool is_safe_path_component(std::string_view text);
bool is_safe_repo_path(std::string_view text);
bool is_repo_id(std::string_view text);
core::Result<std::vector<HubFile>> parse_hf_listing(std::string_view body);
std::optional<HubFileAddress> parse_hub_file_address(std::string_view url);
core::Result<HubFile> find_listed_file(std::string_view body, std::string_view path);

}  // namespace velto::python
