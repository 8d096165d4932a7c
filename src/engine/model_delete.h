// delete_bundled_model: deletes one GGUF model (every part of a split set,
// and its "<name>.mmproj.gguf" projector) for good, after checks run in a
// fixed order: not the model the engine has loaded (same text or same
// canonical file), a .gguf name, the file exists, it lies inside the models
// folder or a Model Storage folder (canonical paths compared component by
// component, so links and ".." cannot escape), and it has a folder.
// Answers {deleted, bytes}; the first failed deletion ends the command with
// "Could not delete <canonical path>: ..." and earlier deletions stay done.
// Blocking; the engine record is read under its lock only to copy the path.
#pragma once

#include "core/result.h"
#include "engine/members.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace velto::engine {

core::Result<nlohmann::ordered_json> delete_bundled_model(
    engine::EngineMembers state, const std::string& path,
    const std::optional<std::vector<std::string>>& extra_dirs);

}  // namespace velto::engine
