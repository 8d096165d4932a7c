#include "engine/model_trash.h"

#include <cstdio>
#include <system_error>

#include "core/errors.h"
#include "engine/model_targets.h"
#include "platform/trash.h"

namespace velto::engine {
namespace fs = std::filesystem;

core::Result<nlohmann::ordered_json> trash_model_file(engine::EngineMembers state,
                                                      const std::string& filename,
                                                      const std::optional<std::string>& subfolder,
                                                      const std::optional<std::string>& dest_dir) {
  auto path = files::locate_model_file(state, filename, subfolder, dest_dir);
  if (!path) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      filename + " is not a model file Velto AI can move.");
  }
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return nlohmann::ordered_json{{"missing", true}, {"trashed", false}};
  if (auto moved = platform::move_to_trash(*path); !moved) {
    return core::fail(core::ErrorKind::kIo, "Could not move " + path->filename().string() +
                                                " to the Trash: " + core::error_text(moved.error()));
  }
  std::printf("[Verify] Moved %s to the Trash\n", path->c_str());
  std::fflush(stdout);
  return nlohmann::ordered_json{{"missing", false}, {"trashed", true}};
}

}  // namespace velto::engine
