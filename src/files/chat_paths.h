// Where a file tool's path may lead: inside the chat's working folder, or,
// when the user granted the chat access to the whole computer, anywhere
// except the system, credential and application folders. Start-up files of
// shells and sessions are never written outside the working folder.
//
// Grants and the "already confirmed" flag live in memory only. Calls that
// arrive through the remote server never use a grant: the user allowed the
// session in this window, not a paired device. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto::files {

namespace fs = std::filesystem;

enum class CallerOrigin { kLocal, kRemote };

// A vetted path and the rule it was admitted under: inside `root` (the
// chat's working folder), or through the whole-computer grant.
struct ChatTarget {
  fs::path path;  // lexically normalised
  fs::path root;  // the chat's working folder, as chat_working_dir answers it
  bool whole_computer = false;
};

core::Result<ChatTarget> resolve_chat_target(const std::string& path,
                                             const std::optional<std::string>& chat_id,
                                             const std::optional<std::string>& working_directory,
                                             CallerOrigin origin = CallerOrigin::kLocal);
// The vetted path alone.
core::Result<fs::path> resolve_chat_path(const std::string& path,
                                         const std::optional<std::string>& chat_id,
                                         const std::optional<std::string>& working_directory,
                                         CallerOrigin origin = CallerOrigin::kLocal);

// The folders that stay closed with the whole-computer grant: the system deny
// list, the home folder's secret stores, the application's folders and the
// runtime folder's voice, python and piper_voices subfolders.
std::vector<fs::path> whole_computer_deny_list();
// The refusal for `shown` when `path` (and its resolved form) lies in a
// folder of that list.
core::Result<void> refuse_denied_whole_computer_path(const fs::path& path, const std::string& shown);
// True when the real path of something already opened lies in a denied folder.
bool inside_whole_computer_deny_list(const fs::path& real_path);

// Grants or revokes, keyed by the exact chat id; a blank id or one whose
// folder name is "default" never holds a grant. Answers whether the chat
// holds it afterwards.
bool set_whole_computer_grant(const std::string& chat_id, bool on, bool allowed);
bool has_whole_computer_grant(const std::optional<std::string>& chat_id);
bool whole_computer_confirmed();
void set_whole_computer_confirmed();
// Clears the confirmation and every grant.
void forget_whole_computer_grants();

// Refuses writing a shell or session start-up file (or anything in such a
// folder) outside the working folder `root`.
core::Result<void> refuse_shell_profile_write(const fs::path& root, const fs::path& path);

// The path's text, lower-cased (ASCII), "\" as "/".
std::string lower_slash_key(const fs::path& path);

// True when `path` is the chat's working folder itself.
bool is_chat_workspace_root(const fs::path& path, const std::optional<std::string>& chat_id,
                            const std::optional<std::string>& working_directory);

// The escape refusal of ensure_inside_workspace for root and path as passed.
core::Error escape_refusal(const fs::path& root, const fs::path& path);

}  // namespace velto::files
