// Importing models that are already on disk (downloaded by hand, or pulled by
// Ollama or LM Studio) into the engine's models folder or a Model Storage
// folder. An import is a hard link, never a copy: a source on another file
// system fails with a text that says so, and nothing is created.
//
//   import_file_name       "Llama 3.2: 3B / Instruct" -> "Llama-3.2--3B---Instruct.gguf"
//   import_target_dir      the trimmed destDir (created), else engine_models_dir
//   import_local_model     {path} of the new link; the source's projector is
//                          linked beside it when there is one (failures ignored)
//   list_importable_models {candidates}: Ollama's models, then LM Studio's,
//                          each stably sorted by name, with already_imported
//
// The walks of the other tools' stores follow folder links but enter no
// folder twice (by device and inode), and only accept Ollama digests of the
// form "sha256:" + 64 hex digits, so a manifest cannot point outside the
// blobs folder. All blocking and stateless.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::engine {

std::string import_file_name(std::string_view display_name);

core::Result<std::string> import_target_dir(const std::optional<std::string>& dest_dir);

core::Result<nlohmann::ordered_json> import_local_model(const std::string& path, const std::string& name,
                                                        const std::optional<std::string>& dest_dir);

core::Result<nlohmann::ordered_json> list_importable_models(const std::optional<std::string>& dest_dir);

// The user's profile folder: $HOME, else the password database's entry.
std::optional<std::filesystem::path> user_profile_folder();

}  // namespace velto::engine
