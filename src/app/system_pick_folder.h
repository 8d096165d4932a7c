// `pick_folder`: the native folder picker, and the chosen folder made a
// picked workspace root when the caller asks for that ("asWorkspace").
//
// A folder becomes a workspace root only when "asWorkspace" is true: a root
// widens what the agents' file tools may touch, so picking a folder for any
// other purpose must not add one.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/dialogs.h"

namespace velto::app {

using PickFolderAnswer = core::Result<nlohmann::json>;

// Blocks until the dialog answers. The chosen path as the dialog gave it
// (not normalised), or null on cancel or a path that is not valid UTF-8.
// With `as_workspace` the folder must pass validate_workspace_root (else its
// refusal text) and is added to the picked roots when not listed yet.
PickFolderAnswer pick_folder(platform::Dialogs& dialogs, const std::optional<std::string>& default_path,
                             bool as_workspace);

// The command: runs pick_folder with the installed dialogs on a thread of its
// own, so no pool thread waits for the user.
boost::asio::awaitable<PickFolderAnswer> pick_folder_command(std::optional<std::string> default_path,
                                                             std::optional<bool> as_workspace);

}  // namespace velto::app
