// Workspace roots: how folder paths are compared, which folders may be a
// workspace at all, and the persisted list of folders the user picked as
// workspaces ("workspace-roots.json" in the local data folder).
//
// Paths follow the POSIX grammar: "/" is the only separator, there are no
// drive or share prefixes and ".." at "/" stays at "/". The file system is
// case-sensitive, so comparison keys are the normalised text unchanged:
// "/a/WS" and "/a/ws" are two folders, and one never contains the other.
//
// Every function except the picked-roots list is pure and may be called from
// any thread. The picked-roots list is one process-wide list behind one
// mutex, loaded from the roots file on its first use and only grown after.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::files {

namespace fs = std::filesystem;

// The path without "." parts and with each ".." removing the part before it;
// trailing separators disappear. The disk is not consulted.
fs::path normalize_path_lexically(const fs::path& path);

// The path's text, unchanged (containment and equality are exact).
std::string path_compare_key(const fs::path& path);

// True when `path` is `root` or lies inside it, compared by keys.
bool path_starts_with(const fs::path& root, const fs::path& path);

// True when the two paths have the same key.
bool paths_equal(const fs::path& a, const fs::path& b);

// The path with its deepest existing ancestor replaced by its real path
// (realpath(3); a dangling link counts as missing) and the missing names
// appended; the lexical path when nothing on the way resolves.
fs::path resolve_existing_prefix(const fs::path& path);

// The lexically normalised path when it lies inside `root` both lexically and
// after resolve_existing_prefix of each side; else the refusal
// "Path escapes the allowed workspace.\n  workspace root: …\n  requested path: …"
// naming both as passed in.
core::Result<fs::path> ensure_inside_workspace(const fs::path& root, const fs::path& path);

// Refuses a write whose target is the workspace root itself.
core::Result<void> refuse_root_as_file(const fs::path& root, const fs::path& path);

// The real path of a folder that may not exist yet: the lexically normalised
// path with every link on the way resolved and the missing names appended;
// nothing when a link on the way leads nowhere (dangling, a loop) or a name
// cannot be looked at.
std::optional<fs::path> resolve_working_folder(const fs::path& path);

// May this folder be a chat's working folder. Judged by its real path
// (resolve_working_folder), so a link cannot lead out: anything really inside
// the agent workspace and outside the system and credential folders; else a
// folder whose given and real paths pass validate_workspace_root and whose
// real path lies in a picked root's real path.
core::Result<void> check_workspace_override(const fs::path& path);

// System folders ("/bin", "/etc", "/usr" …, each dropped when the home folder
// lies inside it) followed by the home folder's credential folders.
std::vector<fs::path> system_deny_dirs();

// Accepts a normalised folder as a workspace root, or answers the refusal
// "Not an allowed workspace folder (<reason>): <path>".
core::Result<void> validate_workspace_root(const fs::path& path);

// "workspace-roots.json" in the local application folder.
fs::path workspace_roots_path();

// Parses the roots file's text by the loading rule: a JSON array of strings,
// each normalised and kept only when it passes validate_workspace_root.
// Anything else gives an empty list.
std::vector<fs::path> parse_workspace_roots(const std::string& text);

// The roots file's text: pretty JSON array, one path a line, two spaces in.
std::string serialize_workspace_roots(const std::vector<fs::path>& roots);

// The picked roots as loaded (from the file, on first use).
std::vector<fs::path> picked_workspace_roots();

// Normalises and validates `folder`; when accepted and not yet listed, appends
// it and rewrites the roots file (write errors are ignored). Answers the
// refusal of validate_workspace_root when the folder is refused.
core::Result<void> add_picked_workspace_root(const fs::path& folder);

// Forgets the in-memory list so the next use loads the file again (tests).
void reset_picked_workspace_roots_for_tests();

}  // namespace velto::files
