#include "engine/model_targets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "engine/members.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/paths.h"
#include "core/text.h"
#include "engine/custom_model_paths.h"
#include "net/http_client.h"
#include "net/local_host.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoComfyPath =
    "ComfyUI path not set. Please set it in settings or install ComfyUI first.";

struct FolderMapCache {
  std::mutex mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, comfy::ComfyFolderMap>> entry;
};

FolderMapCache& folder_map_cache() {
  static FolderMapCache cache;
  return cache;
}

std::optional<comfy::ComfyFolderMap> cached_map() {
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.entry) return std::nullopt;
  return cache.entry->second;
}

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

// Local for the folder-map request: 0.0.0.0 is not.
bool is_local_for_request(std::string_view host) {
  std::string text = core::to_lower_ascii(strip_brackets(host));
  if (text == "localhost" || text == "127.0.0.1" || text == "::1") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Local for downloads: also 0.0.0.0 and ::.
bool is_local_for_downloads(std::string_view host) {
  std::string text(strip_brackets(core::trim(host)));
  if (net::is_local_host(text)) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    uint32_t address = ntohl(v4.s_addr);
    return (address >> 24) == 127 || address == 0;
  }
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 &&
         (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6));
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool has_separator(std::string_view text) { return text.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

std::optional<std::string> check_subfolder_is_safe(std::string_view subfolder) {
  std::string text(subfolder);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.starts_with('/') || text.find(':') != std::string::npos) {
    return "Invalid subfolder: absolute paths are not allowed";
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start) == "..") {
      return "Invalid subfolder: path traversal is not allowed";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> split_last_component(std::string_view text) {
  std::string converted(text);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  size_t slash = converted.rfind('/');
  if (slash == std::string::npos) return {"", converted};
  return {converted.substr(0, slash), converted.substr(slash + 1)};
}

std::string safe_file_name(std::string_view text) {
  size_t last = text.find_last_of("/\\");
  std::string_view piece = last == std::string_view::npos ? text : text.substr(last + 1);
  std::string cleaned;
  for (char c : piece) {
    if (c != '/' && c != '\\' && c != ':' && c != '\0') cleaned.push_back(c);
  }
  std::string trimmed(core::trim(cleaned));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "download";
  return trimmed;
}

std::optional<fs::path> model_file_path(const fs::path& base, std::string_view name) {
  auto [folder, file] = split_last_component(name);
  if (folder.empty()) return base / safe_file_name(file);
  if (check_subfolder_is_safe(folder)) return std::nullopt;
  return base / folder / safe_file_name(file);
}

bool absolute_path_from_text(std::string_view text) {
  if (text.starts_with('/') || text.starts_with("\\\\")) return true;
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '/' || text[2] == '\\');
}

std::optional<comfy::ComfyFolderMap> parse_folder_paths(std::string_view body) {
  auto parsed = core::parse_json_bounded(body);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  comfy::ComfyFolderMap map;
  for (const auto& [key, value] : parsed.items()) {
    std::vector<std::string> folders;
    auto take = [&](const nlohmann::json& item) {
      if (item.is_string() && absolute_path_from_text(item.get_ref<const std::string&>())) {
        folders.push_back(item.get<std::string>());
      }
    };
    if (value.is_string()) take(value);
    if (value.is_array()) {
      for (const auto& item : value) take(item);
    }
    if (!folders.empty()) map[core::to_lower_ascii(key)] = std::move(folders);
  }
  if (map.empty()) return std::nullopt;
  return map;
}

std::optional<comfy::ComfyFolderMap> comfy_folder_map(engine::EngineMembers state) {
  const std::string host = state.comfyui_host.snapshot();
  const uint16_t port = state.comfyui_port.snapshot();
  if (port == 0) return cached_map();
  {
    auto& cache = folder_map_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.entry && std::chrono::steady_clock::now() - cache.entry->first < std::chrono::seconds(30)) {
      return cache.entry->second;
    }
  }
  std::string target(core::trim(host));
  if (target.empty()) target = "127.0.0.1";
  if (!is_local_for_request(target)) return cached_map();

  net::HttpRequest request;
  request.url = "http://" + target + ":" + std::to_string(port) + "/internal/folder_paths";
  request.total_timeout = std::chrono::seconds(1);
  auto response = net::http_call(request);
  if (!response || response->head.status < 200 || response->head.status > 299) return cached_map();
  auto map = parse_folder_paths(response->body);
  if (!map) return cached_map();
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry = {std::chrono::steady_clock::now(), *map};
  return map;
}

ComfyTargets comfy_model_targets(engine::EngineMembers state) {
  return {state.comfyui_path->snapshot(), comfy_folder_map(state)};
}

void clear_comfy_targets_cache() {
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

std::optional<std::pair<std::string, fs::path>> comfy_models_dir(engine::EngineMembers state) {
  const std::string host = state.comfyui_host.snapshot();
  if (is_local_for_downloads(host)) return std::nullopt;
  auto custom = engine::custom_model_dir();
  if (custom.state == engine::CustomModelDir::State::kFolder) return std::pair{host, fs::path(custom.folder)};
  const char* name = "Velto AI ComfyUI models";
  if (auto home = core::profile_folder()) {
    std::error_code ec;
    if (fs::is_directory(*home / "Downloads", ec)) return std::pair{host, *home / "Downloads" / name};
    return std::pair{host, *home / name};
  }
  return std::pair{host, fs::temp_directory_path() / name};
}

core::Result<fs::path> join_subfolder_dir(const fs::path& base, std::string_view subfolder) {
  if (auto refused = check_subfolder_is_safe(subfolder)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refused);
  }
  fs::path folder = base / std::string(subfolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo,
                      "Create models dir " + folder.string() + ": " + core::error_text(core::os_error(ec)));
  }
  return folder;
}

core::Result<fs::path> comfy_subfolder_dir(const std::vector<comfy::ComfyUserFolder>& entries,
                                           const std::optional<comfy::ComfyFolderMap>& folder_map,
                                           const std::optional<std::string>& comfy_path,
                                           std::string_view subfolder) {
  if (auto refused = check_subfolder_is_safe(subfolder)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refused);
  }
  std::optional<fs::path> folder;
  if (!has_separator(subfolder)) {
    // The user's preferred extra folder: is_default entries first.
    for (bool defaults : {true, false}) {
      for (const auto& entry : entries) {
        if (folder || entry.is_default != defaults || entry.folder_type != subfolder) continue;
        std::error_code ec;
        fs::path candidate(entry.folder);
        if (fs::is_directory(candidate, ec) || fs::is_directory(candidate.parent_path(), ec)) folder = candidate;
      }
    }
  }
  if (!folder && folder_map) {
    if (auto own = comfy::comfy_folder_type_dirs(*folder_map, subfolder)) folder = fs::path(*own);
  }
  if (!folder && comfy_path) {
    if (subfolder.starts_with("custom_nodes/") || subfolder.starts_with("custom_nodes\\")) {
      folder = fs::path(*comfy_path) / std::string(subfolder);
    } else {
      folder = fs::path(*comfy_path) / "models" / std::string(subfolder);
    }
  }
  if (!folder) return core::fail(core::ErrorKind::kOther, kNoComfyPath);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    return core::fail(core::ErrorKind::kIo, "Create models dir: " + core::error_text(core::os_error(ec)));
  }
  return *folder;
}

core::Result<fs::path> download_target_dir(engine::EngineMembers state,
                                           const std::optional<std::string>& comfy_path,
                                           std::string_view subfolder) {
  if (auto remote = comfy_models_dir(state)) return join_subfolder_dir(remote->second, subfolder);
  return comfy_subfolder_dir(comfy::comfy_user_folder_entries(comfy_path), comfy_folder_map(state),
                             comfy_path, subfolder);
}

std::optional<fs::path> find_model_file(const std::vector<comfy::ComfyUserFolder>& entries,
                                        const std::optional<comfy::ComfyFolderMap>& folder_map,
                                        const std::optional<std::string>& comfy_path,
                                        std::string_view folder_type, std::string_view file_name) {
  if (check_subfolder_is_safe(folder_type) || has_separator(folder_type)) return std::nullopt;
  std::vector<fs::path> folders;
  for (const auto& entry : entries) {
    if (entry.folder_type == folder_type) folders.emplace_back(entry.folder);
  }
  if (folder_map) {
    for (const auto& folder : comfy::comfy_folder_lookup(*folder_map, folder_type)) folders.emplace_back(folder);
  }
  if (comfy_path) folders.push_back(fs::path(*comfy_path) / "models" / std::string(folder_type));
  for (const auto& folder : folders) {
    auto path = model_file_path(folder, file_name);
    if (path && is_existing_file(*path)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_model_file(engine::EngineMembers state, std::string_view file_name,
                                          const std::optional<std::string>& subfolder,
                                          const std::optional<std::string>& dest_dir) {
  static constexpr std::string_view kExtensions[] = {".safetensors", ".gguf", ".ckpt", ".pt",
                                                     ".pth",         ".bin",  ".sft",  ".onnx"};
  const std::string lower = core::to_lower_ascii(file_name);
  if (std::none_of(std::begin(kExtensions), std::end(kExtensions),
                   [&](std::string_view ext) { return lower.ends_with(ext); })) {
    return std::nullopt;
  }
  if (dest_dir && !core::trim(*dest_dir).empty()) {
    const std::string& dest = *dest_dir;
    if (!dest.starts_with('/')) return std::nullopt;
    std::string pieces = dest;
    std::replace(pieces.begin(), pieces.end(), '\\', '/');
    if (check_subfolder_is_safe(pieces.substr(1)).value_or("").find("traversal") != std::string::npos) {
      return std::nullopt;
    }
    std::string name = safe_file_name(file_name);
    if (!core::to_lower_ascii(name).ends_with(".gguf")) return std::nullopt;
    return fs::path(dest) / name;
  }
  if (!subfolder) return std::nullopt;
  // Discovering an unset ComfyUI folder belongs to the ComfyUI start; here
  // only a known folder is used.
  const std::optional<std::string> comfy_path = state.comfyui_path->snapshot();
  auto target = download_target_dir(state, comfy_path, *subfolder);
  if (!target) return std::nullopt;
  auto candidate = model_file_path(*target, file_name);
  if (!candidate) return std::nullopt;
  if (!is_existing_file(*candidate) && !comfy_models_dir(state)) {
    if (auto found = find_model_file(comfy::comfy_user_folder_entries(comfy_path), comfy_folder_map(state),
                                     comfy_path, *subfolder, file_name)) {
      return found;
    }
  }
  return candidate;
}

}  // namespace velto::files
