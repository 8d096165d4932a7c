#include "files/gallery_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/model_names.h"
#include "platform/trash.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotComfyOutput = "That gallery entry does not name a file in the ComfyUI output folder.";
constexpr std::string_view kNotOwnOutput = "That gallery entry does not name a file in Velto AI's output folders.";

constexpr std::array<std::string_view, 13> kComfyMediaExtensions = {
    "png", "jpg", "jpeg", "webp", "gif", "mp4", "webm", "mov", "mkv", "wav", "mp3", "flac", "ogg"};
constexpr std::array<std::string_view, 8> kOwnMediaExtensions = {"png", "jpg",  "jpeg", "webp",
                                                                 "mp4", "mov", "webm", "wav"};

std::unexpected<core::Error> refusal(std::string_view text) {
  return core::fail(core::ErrorKind::kInvalidArgument, std::string(text));
}

const nlohmann::json kTrashed = {{"trashed", true}, {"missing", false}};
const nlohmann::json kMissing = {{"trashed", false}, {"missing", true}};

template <size_t N>
bool extension_in(const std::optional<std::string>& extension, const std::array<std::string_view, N>& list) {
  if (!extension || !core::is_valid_utf8(*extension)) return false;
  std::string lower = core::to_lower_ascii(*extension);
  return std::find(list.begin(), list.end(), lower) != list.end();
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The ComfyUI folder the state keeps; otherwise one found now, without the
// lock held (the search may scan the home folder), and kept unless another
// command set one meanwhile.
std::optional<std::string> comfy_folder(const CloudFolders& folders) {
  {
    auto kept = folders.comfyui_path->lock();
    if (*kept) return *kept;
  }
  auto found = folders.discover_comfyui ? folders.discover_comfyui() : std::nullopt;
  if (!found) return std::nullopt;
  auto kept = folders.comfyui_path->lock();
  if (!*kept) *kept = *found;
  return *kept;
}

bool has_dot_piece(std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t cut = path.find_first_of("/\\", start);
    std::string_view piece = path.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (piece == "." || piece == "..") return true;
    if (cut == std::string_view::npos) return false;
    start = cut + 1;
  }
}

}  // namespace

std::optional<std::string> file_name_extension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

bool is_output_media_extension(const std::optional<std::string>& extension) {
  return extension_in(extension, kOwnMediaExtensions);
}

core::Result<nlohmann::json> trash_comfy_output(const std::string& filename, const std::string& subfolder,
                                                const CloudFolders& folders) {
  auto comfy = comfy_folder(folders);
  if (!comfy) return kMissing;
  const fs::path output = folders.comfy_output_dir(fs::path(*comfy));
  if (filename.empty() || safe_file_name(filename) != filename || filename == "." || filename == "..") {
    return refusal(kNotComfyOutput);
  }
  if (!subfolder.empty() && check_subfolder_is_safe(subfolder)) return refusal(kNotComfyOutput);
  if (!extension_in(file_name_extension(filename), kComfyMediaExtensions)) return refusal(kNotComfyOutput);
  std::string folder = subfolder;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  const fs::path path = folder.empty() ? output / filename : output / folder / filename;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return kMissing;
  if (auto moved = platform::move_to_trash(path); !moved) {
    return core::fail(core::ErrorKind::kIo,
                      "Could not move the file to the trash: " + core::error_text(moved.error()));
  }
  return kTrashed;
}

core::Result<nlohmann::json> mlx_output_trash(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    return core::fail(core::ErrorKind::kInvalidArgument, "missing path");
  }
  const std::string text = args["path"].get<std::string>();
  if (text.empty() || text.find('\0') != std::string::npos) return refusal(kNotOwnOutput);
  const fs::path path(text);
  if (!path.is_absolute() || has_dot_piece(text)) return refusal(kNotOwnOutput);
  if (!path.has_filename() || !path.has_parent_path() || path.parent_path() == path) return refusal(kNotOwnOutput);
  const std::string name = path.filename().string();
  if (!is_output_media_extension(file_name_extension(name))) return refusal(kNotOwnOutput);
  auto parent = real_path(path.parent_path());
  if (!parent) return refusal(kNotOwnOutput);
  bool inside = false;
  for (const fs::path& folder : {core::images_dir(), core::videos_dir(), core::music_dir()}) {
    auto known = real_path(folder);
    if (known && *known == *parent) {
      inside = true;
      break;
    }
  }
  if (!inside) return refusal(kNotOwnOutput);
  const fs::path file = *parent / name;
  struct stat facts {};
  if (::lstat(file.c_str(), &facts) != 0) {
    if (errno == ENOENT) return kMissing;
    return refusal(kNotOwnOutput);
  }
  if (S_ISLNK(facts.st_mode) || S_ISDIR(facts.st_mode)) return refusal(kNotOwnOutput);
  if (auto moved = platform::move_to_trash(file); !moved) {
    return core::fail(core::ErrorKind::kIo,
                      "Could not move the file to the Trash: " + core::error_text(moved.error()));
  }
  return kTrashed;
}

}  // namespace velto::files
