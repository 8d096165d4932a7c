// Commands on the model files of ComfyUI's folders.
//
//   comfy_model_target   {"remote": false}, or {"remote": true, "host", "root"}
//                        when ComfyUI runs on another machine; never fails
//   delete_comfy_model   removes one model file found exactly once among the
//                        standard type folders, the folder map's folders and
//                        ComfyUI's extra folders; permanently (with its
//                        partial) or to the Trash
//   check_model_sizes    per requested file: where a download would put it or
//                        where its type's folders hold it, its size, and
//                        whether it reaches half the expected size
// Blocking (file system, the short folder-map request).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/members.h"
#include "files/check_file_request.h"

namespace velto::files {

nlohmann::json comfy_model_target(engine::EngineMembers state);
core::Result<nlohmann::json> delete_comfy_model(engine::EngineMembers state, const std::string& filename,
                                                const std::vector<std::string>& extra_dirs, bool trash);
nlohmann::json check_model_sizes(engine::EngineMembers state, const std::vector<CheckFileRequest>& files);

}  // namespace velto::files
