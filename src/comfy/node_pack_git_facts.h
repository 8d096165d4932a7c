// What a node pack's git checkout says about itself, read straight from its
// files (no git child): where it came from, the branch HEAD names and the
// commit HEAD resolves to. Worktrees and submodules (".git" a file with a
// "gitdir:" line) and shared git folders ("commondir") are followed; a ref
// is read loose or from "packed-refs". Anything unreadable is left out.
//
//   read_pack_git_facts   the facts of a pack folder; nothing when it has
//                         no git folder
//   The text readers below are what it decides on, one file's text each.
// Blocking (file system); thread-safe; standard library only (the fuzz
// harness builds it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::comfy {

struct PackGitFacts {
  std::optional<std::string> origin;  // without user information
  std::optional<std::string> branch;
  std::optional<std::string> commit;  // the first 7 hex characters
};

std::optional<PackGitFacts> read_pack_git_facts(const std::filesystem::path& pack);

// The folder holding a checkout's shared git data: the one "commondir" names,
// else the git folder itself.
std::filesystem::path git_common_dir(const std::filesystem::path& git_folder);

// The trimmed rest of the first line when it starts with "gitdir:".
std::optional<std::string> gitdir_line(std::string_view dot_git_file);
// The url of the section [remote "origin"] of a git config, unquoted, with
// user information removed.
std::optional<std::string> origin_url_in_config(std::string_view config);
// "scheme://user:token@host/path" → "scheme://host/path"; other forms as
// they are.
std::string without_user_info(std::string_view url);

struct HeadText {
  std::optional<std::string> ref;  // "ref: R" → R
  std::string detached;            // otherwise the trimmed text
};
HeadText read_head_text(std::string_view head);
// The commit that "packed-refs" gives for a ref.
std::optional<std::string> packed_ref_commit(std::string_view packed_refs, std::string_view ref);
// The first 7 characters of a commit text of at least 7 hex characters.
std::optional<std::string> short_commit(std::string_view text);

}  // namespace velto::comfy
