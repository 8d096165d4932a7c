// Folder commands around model downloads.
//
//   detect_model_path       the conventional model folder of another local AI
//                           tool (Ollama's and LM Studio's made on demand)
//   lmstudio_model_dir      LM Studio's models folder, and whether LM Studio
//                           is there at all
//   remove_image_part       deletes a vision model's ".mmproj.gguf" while its
//                           model file is not in the folder
//   delete_orphan_download  deletes one leftover ".download" partial inside a
//                           folder this program downloads into (judged on the
//                           canonical folder; a final link is removed itself)
// Blocking (file system).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "core/result.h"
#include "files/members.h"

namespace velto::files {

core::Result<std::string> detect_model_path(const FilesMembers& members, const std::string& provider);
core::Result<nlohmann::json> lmstudio_model_dir(const FilesMembers& members);
core::Result<nlohmann::json> remove_image_part(const std::string& dest_dir, const std::string& filename);
core::Result<nlohmann::json> delete_orphan_download(const FilesMembers& members, const std::string& path,
                                                                  const std::vector<std::string>& extra_dirs);

void register_model_folder_commands(core::CommandTable& table, const FilesMembers& members);

}  // namespace velto::files
