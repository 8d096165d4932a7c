// trash_model_file: moves one located model file to the user's trash
// (freedesktop trash, restorable from the file manager) and says so on
// stdout: "[Verify] Moved <path> to the Trash". Answers {missing, trashed}.
// A name the locator refuses fails with "<filename> is not a model file
// Velto AI can move."; a failed move with "Could not move <name> to the
// Trash: <error>". Blocking.
#pragma once

#include "core/result.h"
#include "engine/members.h"

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>


namespace velto::engine {

core::Result<nlohmann::ordered_json> trash_model_file(engine::EngineMembers state,
                                                      const std::string& filename,
                                                      const std::optional<std::string>& subfolder,
                                                      const std::optional<std::string>& dest_dir);

}  // namespace velto::engine
