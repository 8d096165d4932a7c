// The checks in front of a node-pack install and removal: the repository
// link, the pack's folder name and the pinned commit. Pure text rules, no
// file system.
//
//   validate_pack_link        a link to a repository on GitHub, GitLab or
//                             Codeberg, rewritten into one canonical https
//                             link ("https://" + lower-case host without
//                             "www." + "/" + the segments, a final ".git"
//                             dropped) with its last segment; or the reason
//                             (ending in kPackLinkHint) it is refused
//   repo_path_segments_valid  every segment 1 to 100 characters of ASCII
//                             letters, digits, ".", "-", "_", not starting
//                             with "." or "-", without ".."
//   repo_path_points_inside   a segment "-", "tree" or "blob" (any case)
//   is_safe_pack_folder_name  a name that can only mean one entry directly
//                             inside custom_nodes
//   is_valid_pack_name        the install's check of the caller's pack name
//   is_full_commit_id         exactly 40 hex digits, either case
// Thread-safe; standard library only (the fuzz harness builds it).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::comfy {

inline constexpr std::string_view kPackLinkHint =
    "Paste the https link of the repository, for example https://github.com/owner/repo.";

struct PackLink {
  std::string url;     // the canonical link git clones
  std::string folder;  // its last path segment
};

std::expected<PackLink, std::string> validate_pack_link(std::string_view link);

bool repo_path_segments_valid(const std::vector<std::string>& segments);
bool repo_path_points_inside(const std::vector<std::string>& segments);

bool is_safe_pack_folder_name(std::string_view name);
bool is_valid_pack_name(std::string_view name);
bool is_full_commit_id(std::string_view commit);

}  // namespace velto::comfy
