/*
 * Decides where ComfyUI model files are looked for and where downloads are put. A local ComfyUI is
 * asked over HTTP for its folder map, which is kept in one process-wide entry and reused when a
 * new request is not possible or fails. For a host that is not local, download_target_dir uses the
 * folder from comfy_models_dir; otherwise comfy_subfolder_dir chooses among the user's folders,
 * the map and the ComfyUI path. Both ways create the folder, while find_model_file only searches.
 * The function locate_model_file joins these steps and can start the ComfyUI discovery, which
 * needs a callback from set_comfyui_discovery.
 */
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
#include "core/atomic_file.h"
#include "engine/custom_model_paths.h"
#include "engine/model_folders.h"
#include "net/http_client.h"
#include "net/local_host.h"

namespace velto::files {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoComfyPath =
    "ComfyUI path not set. Please set it in settings or install ComfyUI first.";

// The last map fetched, with the ComfyUI it came from: a map is served only
// to callers whose host, port and ComfyUI folder are still the same.
struct FolderMapKey {
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> comfy_path;
  bool operator==(const FolderMapKey&) const = default;
};

// Holds one map at a time, so a fetch from another ComfyUI replaces it. The mutex guards the entry
// and is not held during the HTTP request.
struct FolderMapCache {
  std::mutex mutex;
  struct Entry {
    FolderMapKey key;
    std::chrono::steady_clock::time_point fetched;
    comfy::ComfyFolderMap map;
  };
  std::optional<Entry> entry;
};

// No lock guards this callback, so it has to be set before other threads can call
// known_or_discovered_comfyui.
std::function<std::optional<std::string>()>& comfyui_discovery() {
  static std::function<std::optional<std::string>()> discover;
  return discover;
}

FolderMapCache& folder_map_cache() {
  static FolderMapCache cache;
  return cache;
}

// The age of the entry is ignored on purpose of the fallback: an older map for the same key is
// still returned when no new one can be had.
std::optional<comfy::ComfyFolderMap> cached_map(const FolderMapKey& key) {
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.entry || !(cache.entry->key == key)) return std::nullopt;
  return cache.entry->map;
}

// The XDG Downloads folder (user-dirs.dirs), else nothing.
std::optional<fs::path> xdg_download_dir(const fs::path& home) {
  fs::path config = core::env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  auto text = core::read_whole_file(config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  size_t start = 0;
  // The loop does not stop at a match, so the last usable assignment wins, as it would if a shell
  // read the file.
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line = core::trim(std::string_view(*text).substr(start, end - start));
    start = end + 1;
    if (!line.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    // 17 is the length of "XDG_DOWNLOAD_DIR=".
    line.remove_prefix(17);
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    std::string value(line);
    // With the home folder "/home/user", the value "$HOME/Downloads" becomes
    // "/home/user/Downloads". A value that is still not absolute is skipped and leaves an earlier
    // find in place.
    if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
    if (value.starts_with('/')) found = fs::path(value);
  }
  return found;
}

// Turns the URL form "[::1]" into "::1", the form inet_pton accepts.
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
  // The address arrives in network byte order; after ntohl its top byte is the first number, so
  // all of 127.x.x.x counts, for example 127.0.1.1. Other host names are not resolved and count as
  // not local.
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Local for downloads: also 0.0.0.0 and ::.
bool is_local_for_downloads(std::string_view host) {
  // Trimming happens here because comfy_models_dir passes the host setting as it stands, whereas
  // comfy_folder_map trims before its own test.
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

// Returns a map less than 30 seconds old at once, else asks ComfyUI. Whenever the request cannot
// be made or fails, the last map for the same key is returned, or nothing if there is none.
std::optional<comfy::ComfyFolderMap> comfy_folder_map(engine::EngineMembers state) {
  // The settings are read once, so a fetched map is stored under the values it was requested with
  // even if they change meanwhile.
  const FolderMapKey key{state.comfyui_host.snapshot(), state.comfyui_port.snapshot(),
                         state.comfyui_path->snapshot()};
  const std::string& host = key.host;
  const uint16_t port = key.port;
  if (port == 0) return cached_map(key);
  {
    // This block ends before the request, so a slow ComfyUI does not hold up other users of the
    // cache. Several callers may therefore fetch at the same time.
    auto& cache = folder_map_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.entry && cache.entry->key == key &&
        std::chrono::steady_clock::now() - cache.entry->fetched < std::chrono::seconds(30)) {
      return cache.entry->map;
    }
  }
  std::string target(core::trim(host));
  if (target.empty()) target = "127.0.0.1";
  // Only loopback addresses are contacted; for any other host the answer can come from the cache
  // alone.
  if (!is_local_for_request(target)) return cached_map(key);

  net::HttpRequest request;
  request.url = "http://" + target + ":" + std::to_string(port) + "/internal/folder_paths";
  // Bounds how long a caller waits when ComfyUI does not answer.
  request.total_timeout = std::chrono::seconds(1);
  auto response = net::http_call(request);
  // The stored time is left as it was, so the next call after a failure tries the request again.
  if (!response || response->head.status < 200 || response->head.status > 299) return cached_map(key);
  auto map = parse_folder_paths(response->body);
  if (!map) return cached_map(key);
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry = FolderMapCache::Entry{key, std::chrono::steady_clock::now(), *map};
  return map;
}

ComfyTargets comfy_model_targets(engine::EngineMembers state) {
  return {state.comfyui_path->snapshot(), comfy_folder_map(state)};
}

// Also drops the fallback, so comfy_folder_map returns nothing until a fetch succeeds.
void clear_comfy_targets_cache() {
  auto& cache = folder_map_cache();
  std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

// Nothing means the host is local and the ordinary ComfyUI folders apply. Otherwise the pair holds
// the host setting and a local folder: the custom one if set, else a named folder under Downloads,
// the home folder or the temporary folder, in that order.
std::optional<std::pair<std::string, fs::path>> comfy_models_dir(engine::EngineMembers state) {
  const std::string host = state.comfyui_host.snapshot();
  if (is_local_for_downloads(host)) return std::nullopt;
  auto custom = engine::custom_model_dir();
  if (custom.state == engine::CustomModelDir::State::kFolder) return std::pair{host, fs::path(custom.folder)};
  const char* name = "Velto AI ComfyUI models";
  if (auto home = core::profile_folder()) {
    if (auto downloads = xdg_download_dir(*home)) return std::pair{host, *downloads / name};
    return std::pair{host, *home / name};
  }
  return std::pair{host, fs::temp_directory_path() / name};
}

void set_comfyui_discovery(std::function<std::optional<std::string>()> discover) {
  comfyui_discovery() = std::move(discover);
}

// A discovered path is written to the setting, so later calls return at the first line. A search
// that finds nothing is not remembered and runs again next time.
std::optional<std::string> known_or_discovered_comfyui(engine::EngineMembers state) {
  if (auto known = state.comfyui_path->snapshot()) return known;
  const auto& discover = comfyui_discovery();
  if (!discover) return std::nullopt;
  // The search runs without the setting's lock; a path set meanwhile wins.
  auto found = discover();
  auto path = state.comfyui_path->lock();
  if (!*path && found) *path = *found;
  return *path;
}

std::vector<fs::path> download_root_folders(engine::EngineMembers state, const std::vector<std::string>& extra) {
  std::vector<fs::path> roots;
  if (auto comfy = state.comfyui_path->snapshot()) {
    roots.push_back(fs::path(*comfy) / "models");
    roots.push_back(fs::path(*comfy) / "custom_nodes");
    for (const auto& folder : comfy::dedupe_folders(comfy::comfy_model_folders(comfy).entries)) {
      fs::path candidate(folder);
      // The ComfyUI folders can repeat the two roots added above; paths are compared as written,
      // without resolving links.
      if (std::find(roots.begin(), roots.end(), candidate) == roots.end()) roots.push_back(candidate);
    }
  }
  if (auto engine_dir = engine::engine_models_dir()) roots.emplace_back(*engine_dir);
  for (const auto& text : extra) {
    // Relative entries are dropped, because they would depend on the process's working directory.
    if (!text.empty() && text.starts_with('/')) roots.emplace_back(text);
  }
  return roots;
}

// On success the folder exists. One that was there already is no error for create_directories.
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

// The first source that yields a folder wins: the user's preferred folder, then ComfyUI's map,
// then the ComfyUI path. The chosen folder is created if needed, and with no source the call fails
// with kNoComfyPath.
core::Result<fs::path> comfy_subfolder_dir(const std::vector<comfy::ExtraModelPathsEntry>& entries,
                                           const std::optional<comfy::ComfyFolderMap>& folder_map,
                                           const std::optional<std::string>& comfy_path,
                                           std::string_view subfolder) {
  if (auto refused = check_subfolder_is_safe(subfolder)) {
    return core::fail(core::ErrorKind::kInvalidArgument, *refused);
  }
  std::optional<fs::path> folder;
  // Only a plain type such as "loras" is looked up among the user's folders; "loras/style" goes on
  // to the next source.
  if (!has_separator(subfolder)) {
    if (auto preferred = comfy::preferred_user_folder(entries, subfolder)) folder = fs::path(*preferred);
  }
  if (!folder && folder_map) {
    if (auto own = comfy::comfy_folder_type_dirs(*folder_map, subfolder)) folder = fs::path(*own);
  }
  if (!folder && comfy_path) {
    // Node packs lie beside "models", not in it. With the ComfyUI path "/opt/comfy",
    // "custom_nodes/foo" gives "/opt/comfy/custom_nodes/foo", while "loras" gives
    // "/opt/comfy/models/loras".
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
  // The remote case comes first, so neither the ComfyUI path nor the folder map is consulted for
  // it.
  if (auto remote = comfy_models_dir(state)) return join_subfolder_dir(remote->second, subfolder);
  return comfy_subfolder_dir(comfy::comfy_model_folders(comfy_path).entries, comfy_folder_map(state),
                             comfy_path, subfolder);
}

// Folders are tried in the order user, map, ComfyUI path, and the first that holds the file
// decides. A folder listed twice costs only a second check.
std::optional<fs::path> find_model_file(const std::vector<comfy::ExtraModelPathsEntry>& entries,
                                        const std::optional<comfy::ComfyFolderMap>& folder_map,
                                        const std::optional<std::string>& comfy_path,
                                        std::string_view folder_type, std::string_view file_name) {
  if (check_subfolder_is_safe(folder_type) || has_separator(folder_type)) return std::nullopt;
  std::vector<fs::path> folders;
  for (const auto& folder : comfy::user_folders_for_type(entries, folder_type)) folders.emplace_back(folder);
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

// A returned path need not exist: it may be the place where the file would go. An explicit
// destination takes precedence over the subfolder.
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
  // A blank destination counts as none and falls through to the subfolder.
  if (dest_dir && !core::trim(*dest_dir).empty()) {
    const std::string& dest = *dest_dir;
    if (!dest.starts_with('/')) return std::nullopt;
    std::string pieces = dest;
    std::replace(pieces.begin(), pieces.end(), '\\', '/');
    // The check is made on the part after the leading slash, with backslashes turned into slashes.
    // Only a refusal whose text contains "traversal" stops the lookup and other refusals are
    // ignored, so this line depends on the wording of that message.
    if (check_subfolder_is_safe(pieces.substr(1)).value_or("").find("traversal") != std::string::npos) {
      return std::nullopt;
    }
    std::string name = safe_file_name(file_name);
    if (!core::to_lower_ascii(name).ends_with(".gguf")) return std::nullopt;
    return fs::path(dest) / name;
  }
  if (!subfolder) return std::nullopt;
  const std::optional<std::string> comfy_path = known_or_discovered_comfyui(state);
  // This can create the target folder even though the call only looks for a file.
  auto target = download_target_dir(state, comfy_path, *subfolder);
  if (!target) return std::nullopt;
  auto candidate = model_file_path(*target, file_name);
  if (!candidate) return std::nullopt;
  // For a local ComfyUI the file may lie in another folder of the same type, so those are searched
  // before the target is returned. For a remote host only the target counts.
  if (!is_existing_file(*candidate) && !comfy_models_dir(state)) {
    if (auto found = find_model_file(comfy::comfy_model_folders(comfy_path).entries, comfy_folder_map(state),
                                     comfy_path, *subfolder, file_name)) {
      return found;
    }
  }
  return candidate;
}

}  // namespace velto::files
