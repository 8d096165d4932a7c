// Model packs: the ".kh-pack.json" manifest (revision and every file with its
// size), the size check of a pack folder, the user markers of shared pack
// folders and the folder of a pack's extra LoRA.
//
//   pack_manifest_ok                the manifest reads, lists files, and each
//                                   is on disk with exactly its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/pack_manifest_text.h"

namespace velto::image {

inline constexpr std::string_view kPackManifestName = ".kh-pack.json";
inline constexpr std::string_view kPackUserPrefix = ".kh-used-by-";

bool pack_manifest_ok(const std::filesystem::path& folder);
std::vector<std::string> pack_mismatches(const std::filesystem::path& folder,
                                         const std::vector<core::ManifestFile>& files);
std::filesystem::path pack_user_marker_path(const std::filesystem::path& folder, std::string_view model_id);
std::vector<std::string> list_pack_users(const std::filesystem::path& folder);
std::filesystem::path pack_lora_dir(const std::filesystem::path& engine_dir, std::string_view repo_id);
bool pack_lora_present(const std::filesystem::path& engine_dir, std::string_view repo_id, std::string_view file,
                       uint64_t size);
// The folder under which an engine keeps its shared caches: the mflux engine
// folder for a folder equal to it, component by component; else the folder.
std::filesystem::path engine_cache_root(const std::filesystem::path& folder);

}  // namespace velto::image
