#include "files/workspace_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_duplicates.h"
#include "core/paths.h"

namespace velto::files {
namespace {

constexpr const char* kRootsFileName = "workspace-roots.json";

core::Error refusal(const std::string& reason, const fs::path& path) {
  return core::Error::make(core::ErrorKind::kInvalidArgument,
                           "Not an allowed workspace folder (" + reason + "): " + path.string());
}

bool has_name_component(const fs::path& path) {
  for (const auto& part : path) {
    const std::string text = part.string();
    if (!text.empty() && text != "/") return true;
  }
  return false;
}

struct PickedRoots {
  std::mutex mutex;
  std::optional<std::vector<fs::path>> roots;  // loaded on first use
};

PickedRoots& picked_roots() {
  static PickedRoots instance;
  return instance;
}

// REQUIRES: the caller holds picked_roots().mutex.
std::vector<fs::path>& loaded_roots_locked(PickedRoots& state) {
  if (!state.roots) {
    auto text = core::read_whole_file(workspace_roots_path());
    state.roots = text ? parse_workspace_roots(*text) : std::vector<fs::path>{};
  }
  return *state.roots;
}

}  // namespace

fs::path normalize_path_lexically(const fs::path& path) {
  const std::string text = path.string();
  const bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return fs::path(out);
}

std::string path_compare_key(const fs::path& path) { return path.string(); }

bool path_starts_with(const fs::path& root, const fs::path& path) {
  const std::string kr = path_compare_key(root);
  const std::string kp = path_compare_key(path);
  if (kp == kr) return true;
  if (kr.empty() || kr.back() == '/') return false;  // "/" contains nothing but itself
  return kp.size() > kr.size() && kp.compare(0, kr.size(), kr) == 0 && kp[kr.size()] == '/';
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return path_compare_key(a) == path_compare_key(b);
}

std::vector<fs::path> system_deny_dirs() {
  const std::optional<fs::path> home = core::profile_folder();
  std::vector<fs::path> out;
  for (const char* name : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc", "/sbin",
                           "/sys", "/usr"}) {
    fs::path entry(name);
    if (home && path_starts_with(normalize_path_lexically(entry), normalize_path_lexically(*home))) {
      continue;
    }
    out.push_back(entry);
  }
  if (home) {
    for (const char* name : {".ssh", ".aws", ".gnupg", ".kube", ".docker", ".config", ".kh",
                             "Library/Keychains", "AppData"}) {
      out.push_back(*home / name);
    }
  }
  return out;
}

core::Result<void> validate_workspace_root(const fs::path& path) {
  if (!has_name_component(path)) {
    return std::unexpected(refusal("a drive or filesystem root is not a workspace", path));
  }
  std::vector<fs::path> containers = {"/Users", "/home", "/Volumes", "/mnt", "/media"};
  if (auto home = core::profile_folder()) containers.push_back(*home);
  for (const auto& container : containers) {
    if (paths_equal(normalize_path_lexically(container), path)) {
      return std::unexpected(refusal("a home or mount container is not a workspace", path));
    }
  }
  for (const auto& entry : system_deny_dirs()) {
    if (path_starts_with(normalize_path_lexically(entry), path)) {
      return std::unexpected(refusal("system or credential directory", path));
    }
  }
  return {};
}

fs::path resolve_existing_prefix(const fs::path& path) {
  const fs::path normalised = normalize_path_lexically(path);
  fs::path current = normalised;
  std::vector<fs::path> missing;  // innermost first
  while (true) {
    char buffer[PATH_MAX];
    if (::realpath(current.c_str(), buffer) != nullptr) {
      fs::path resolved(buffer);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return resolved;
    }
    if (!current.has_filename()) return normalised;
    const fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return normalised;
    missing.push_back(current.filename());
    current = parent;
  }
}

core::Result<fs::path> ensure_inside_workspace(const fs::path& root, const fs::path& path) {
  const fs::path nr = normalize_path_lexically(root);
  const fs::path np = normalize_path_lexically(path);
  if (!path_starts_with(nr, np) ||
      !path_starts_with(resolve_existing_prefix(nr), resolve_existing_prefix(np))) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Path escapes the allowed workspace.\n  workspace root: " + root.string() +
                          "\n  requested path: " + path.string());
  }
  return np;
}

core::Result<void> refuse_root_as_file(const fs::path& root, const fs::path& path) {
  const fs::path np = normalize_path_lexically(path);
  if (paths_equal(normalize_path_lexically(root), np)) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Not a file: " + np.string() +
                          " is the workspace root itself \u2014 a write needs a file INSIDE the workspace");
  }
  return {};
}

std::optional<fs::path> resolve_working_folder(const fs::path& path) {
  const fs::path normalised = normalize_path_lexically(path);
  if (!normalised.is_absolute()) return resolve_existing_prefix(normalised);
  fs::path current("/");
  bool missing = false;
  for (const auto& part : normalised.relative_path()) {
    fs::path next = current / part;
    if (!missing) {
      struct stat facts {};
      if (::lstat(next.c_str(), &facts) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        missing = true;
      } else if (S_ISLNK(facts.st_mode)) {
        char buffer[PATH_MAX];
        if (::realpath(next.c_str(), buffer) == nullptr) return std::nullopt;
        next = fs::path(buffer);
      }
    }
    current = std::move(next);
  }
  return current;
}

core::Result<void> check_workspace_override(const fs::path& path) {
  const fs::path np = normalize_path_lexically(path);
  // Judged by where the folder really is: a link inside the agent workspace
  // may lead anywhere.
  const std::optional<fs::path> real = resolve_working_folder(np);
  if (!real) return std::unexpected(refusal("a link on the way leads nowhere", path));
  const fs::path workspace = normalize_path_lexically(core::agent_workspace_dir());
  const fs::path real_workspace = resolve_working_folder(workspace).value_or(workspace);
  if (path_starts_with(real_workspace, *real)) {
    // A closed folder counts unless it holds the agent workspace itself.
    for (const auto& entry : system_deny_dirs()) {
      const fs::path ne = normalize_path_lexically(entry);
      for (const fs::path& closed : {ne, resolve_existing_prefix(ne)}) {
        if (path_starts_with(closed, *real) && !path_starts_with(closed, real_workspace)) {
          return std::unexpected(refusal("system or credential directory", *real));
        }
      }
    }
    return {};
  }
  if (auto ok = validate_workspace_root(np); !ok) return ok;
  if (auto ok = validate_workspace_root(*real); !ok) return ok;
  auto& state = picked_roots();
  std::lock_guard lock(state.mutex);
  for (const auto& root : loaded_roots_locked(state)) {
    const std::optional<fs::path> real_root = resolve_working_folder(root);
    if (real_root && path_starts_with(*real_root, *real)) return {};
  }
  return core::fail(core::ErrorKind::kInvalidArgument,
                    "Not an allowed workspace folder (only a folder you chose in Velto AI's folder "
                    "picker can be a workspace, pick it again to allow it): " +
                        path.string());
}

fs::path workspace_roots_path() { return core::app_data_dir() / kRootsFileName; }

std::vector<fs::path> parse_workspace_roots(const std::string& text) {
  nlohmann::json parsed = core::parse_json_bounded(text);
  if (!parsed.is_array()) return {};
  std::vector<fs::path> roots;
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
  }
  for (const auto& element : parsed) {
    fs::path normalised = normalize_path_lexically(element.get<std::string>());
    if (validate_workspace_root(normalised)) roots.push_back(std::move(normalised));
  }
  return roots;
}

std::string serialize_workspace_roots(const std::vector<fs::path>& roots) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& root : roots) array.push_back(root.string());
  return array.dump(2);
}

std::vector<fs::path> picked_workspace_roots() {
  auto& state = picked_roots();
  std::lock_guard lock(state.mutex);
  return loaded_roots_locked(state);
}

core::Result<void> add_picked_workspace_root(const fs::path& folder) {
  const fs::path normalised = normalize_path_lexically(folder);
  if (auto ok = validate_workspace_root(normalised); !ok) return ok;
  auto& state = picked_roots();
  std::lock_guard lock(state.mutex);
  auto& roots = loaded_roots_locked(state);
  for (const auto& root : roots) {
    if (paths_equal(root, normalised)) return {};
  }
  roots.push_back(normalised);
  const fs::path file = workspace_roots_path();
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  (void)core::write_file_atomically(file, serialize_workspace_roots(roots));
  return {};
}

void reset_picked_workspace_roots_for_tests() {
  auto& state = picked_roots();
  std::lock_guard lock(state.mutex);
  state.roots.reset();
}

}  // namespace velto::files
