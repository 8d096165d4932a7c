#include "image/pack_manifest.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "image/mlx_engine_folders.h"

namespace velto::image {
namespace fs = std::filesystem;

namespace {

std::string repo_folder_name(std::string_view repo_id) {
  std::string name;
  for (char c : repo_id) {
    if (c == '/') name += "--";
    else name += c;
  }
  return name;
}

}  // namespace

std::vector<std::string> pack_mismatches(const fs::path& folder, const std::vector<core::ManifestFile>& files) {
  std::vector<std::string> mismatched;
  for (const auto& file : files) {
    std::error_code ec;
    const uint64_t size = fs::file_size(folder / file.path, ec);
    if (ec || size != file.size) mismatched.push_back(file.path);
  }
  return mismatched;
}

bool pack_manifest_ok(const fs::path& folder) {
  std::ifstream in(folder / kPackManifestName, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !core::is_valid_utf8(text)) return false;
  auto manifest = parse_pack_manifest(text);
  if (!manifest || manifest->files.empty()) return false;
  return pack_mismatches(folder, manifest->files).empty();
}

fs::path pack_user_marker_path(const fs::path& folder, std::string_view model_id) {
  return folder / (std::string(kPackUserPrefix) + std::string(model_id));
}

std::vector<std::string> list_pack_users(const fs::path& folder) {
  std::vector<std::string> users;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!core::is_valid_utf8(name) || !name.starts_with(kPackUserPrefix)) continue;
    users.push_back(name.substr(kPackUserPrefix.size()));
  }
  return users;
}

fs::path pack_lora_dir(const fs::path& engine_dir, std::string_view repo_id) {
  return engine_dir / "_loras" / repo_folder_name(repo_id);
}

bool pack_lora_present(const fs::path& engine_dir, std::string_view repo_id, std::string_view file, uint64_t size) {
  std::error_code ec;
  const uint64_t found = fs::file_size(pack_lora_dir(engine_dir, repo_id) / std::string(file), ec);
  return !ec && found == size;
}

namespace {

// The path's parts without empty and "." parts, so "a//b/./" equals "a/b".
std::vector<fs::path> path_parts(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

}  // namespace

fs::path engine_cache_root(const fs::path& folder) {
  const fs::path mflux = mlx_engine_dir(MlxEngineKind::kImage);
  if (path_parts(folder) == path_parts(mflux)) return mflux;
  return folder;
}

}  // namespace velto::image
