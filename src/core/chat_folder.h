// Where a chat's files live: the folder name made from a chat id, and the
// chat's working folder (its chosen folder, else its folder in the agent
// workspace). Pure path arithmetic; nothing is created or checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::files {

// At most the first 64 characters of the id; ASCII letters, digits and "-"
// kept, every other character replaced by "_"; "default" for an empty id.
std::string safe_folder_name(std::string_view chat_id);

// The trimmed working folder when given and not blank; else the agent
// workspace joined with safe_folder_name(chat id), or with "default".
std::filesystem::path chat_working_dir(const std::optional<std::string>& chat_id,
                                       const std::optional<std::string>& working_directory);

}  // namespace velto::files
