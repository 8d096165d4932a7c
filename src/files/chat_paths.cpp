#include "files/chat_paths.h"

#include <atomic>
#include <mutex>
#include <set>

#include "core/chat_folder.h"
#include "core/paths.h"
#include "core/runtime_root.h"
#include "core/text.h"
#include "files/workspace_paths.h"

namespace velto::files {
namespace {

struct Grants {
  std::mutex mutex;
  std::set<std::string> keys;
  std::atomic<bool> confirmed{false};
};

Grants& grants() {
  static Grants instance;
  return instance;
}

// The grant key of a chat id: the id itself, byte for byte (two ids that
// share a folder name are still two chats), or nothing for an id that can
// hold no grant (blank, or one that works in the shared "default" folder).
std::optional<std::string> grant_key(const std::string& chat_id) {
  const std::string_view trimmed = core::trim(chat_id);
  if (trimmed.empty() || safe_folder_name(trimmed) == "default") return std::nullopt;
  return chat_id;
}

bool given(const std::optional<std::string>& text) {
  return text && !core::trim(*text).empty();
}

constexpr const char* kSecretHomeEntries[] = {
    ".netrc", "_netrc", ".git-credentials", ".npmrc", ".pypirc", ".pgpass", ".my.cnf",
    ".password-store", ".azure", ".oci", ".terraform.d", ".mozilla", ".thunderbird",
    ".local/share/keyrings", ".local/share/kwalletd", "Library/Application Support",
    "Library/Cookies", "Library/WebKit", "Library/Safari", "Library/Mail", "Library/Messages",
    "Library/Containers", "Library/Group Containers", "Library/LaunchAgents"};

constexpr const char* kStartupNames[] = {
    ".zshrc", ".zshenv", ".zprofile", ".zlogin", ".zlogout", ".oh-my-zsh", ".bashrc",
    ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases", ".bashrc.d", ".profile",
    ".kshrc", ".cshrc", ".tcshrc", ".login", ".logout", ".xinitrc", ".xprofile", ".xsession",
    ".xsessionrc", ".pam_environment", ".gitconfig", "Documents/PowerShell",
    "Documents/WindowsPowerShell"};

bool key_matches(const std::string& key, const std::string& closed) {
  if (key == closed) return true;
  return key.size() > closed.size() && key.compare(0, closed.size(), closed) == 0 &&
         key[closed.size()] == '/';
}

}  // namespace

core::Error escape_refusal(const fs::path& root, const fs::path& path) {
  return core::Error::make(core::ErrorKind::kInvalidArgument,
                           "Path escapes the allowed workspace.\n  workspace root: " + root.string() +
                               "\n  requested path: " + path.string());
}

std::vector<fs::path> whole_computer_deny_list() {
  std::vector<fs::path> list = system_deny_dirs();
  if (auto home = core::profile_folder()) {
    for (const char* entry : kSecretHomeEntries) list.push_back(*home / entry);
  }
  list.push_back(core::app_data_dir());
  list.push_back(core::app_local_dir());
  list.push_back(core::app_config_dir());
  const core::RuntimeRootSettings runtime = core::load_runtime_root();
  std::vector<fs::path> runtime_folders;
  if (runtime.chosen) runtime_folders.push_back(*runtime.chosen);
  runtime_folders.insert(runtime_folders.end(), runtime.history.begin(), runtime.history.end());
  for (const auto& folder : runtime_folders) {
    for (auto kind : core::kRuntimeKinds) list.push_back(folder / core::runtime_kind_folder(kind));
  }
  return list;
}

core::Result<void> refuse_denied_whole_computer_path(const fs::path& path, const std::string& shown) {
  const fs::path np = normalize_path_lexically(path);
  const fs::path rp = resolve_existing_prefix(np);
  for (const auto& entry : whole_computer_deny_list()) {
    const fs::path ne = normalize_path_lexically(entry);
    if (path_starts_with(ne, np) || path_starts_with(resolve_existing_prefix(ne), rp)) {
      return core::fail(core::ErrorKind::kInvalidArgument,
                        "Not available, even with the whole computer allowed (system or credential "
                        "directory): " +
                            shown);
    }
  }
  return {};
}

bool inside_whole_computer_deny_list(const fs::path& real_path) {
  for (const auto& entry : whole_computer_deny_list()) {
    const fs::path ne = normalize_path_lexically(entry);
    if (path_starts_with(ne, real_path) || path_starts_with(resolve_existing_prefix(ne), real_path)) {
      return true;
    }
  }
  return false;
}

core::Result<ChatTarget> resolve_chat_target(const std::string& path,
                                             const std::optional<std::string>& chat_id,
                                             const std::optional<std::string>& working_directory,
                                             CallerOrigin origin) {
  // POSIX paths have no drive designators: the path is taken as it stands.
  const fs::path root = chat_working_dir(chat_id, working_directory);
  if (given(working_directory)) {
    if (auto ok = check_workspace_override(root); !ok) return std::unexpected(ok.error());
  }
  const bool absolute = !path.empty() && path.front() == '/';
  const fs::path p = absolute ? fs::path(path) : root / path;
  auto inside = ensure_inside_workspace(root, p);
  if (inside) return ChatTarget{*inside, root, false};
  // Relative paths that climb out stay refused, grant or not.
  if (!absolute) return std::unexpected(inside.error());
  if (origin != CallerOrigin::kLocal || !has_whole_computer_grant(chat_id)) {
    return std::unexpected(inside.error());
  }
  const fs::path np = normalize_path_lexically(p);
  if (auto ok = refuse_denied_whole_computer_path(np, p.string()); !ok) {
    return std::unexpected(ok.error());
  }
  return ChatTarget{np, root, true};
}

core::Result<fs::path> resolve_chat_path(const std::string& path,
                                         const std::optional<std::string>& chat_id,
                                         const std::optional<std::string>& working_directory,
                                         CallerOrigin origin) {
  auto target = TRY(resolve_chat_target(path, chat_id, working_directory, origin));
  return target.path;
}

bool set_whole_computer_grant(const std::string& chat_id, bool on, bool allowed) {
  const auto key = grant_key(chat_id);
  if (!key) return false;
  auto& state = grants();
  std::lock_guard lock(state.mutex);
  if (on && allowed) {
    state.keys.insert(*key);
  } else {
    state.keys.erase(*key);
  }
  return on && allowed;
}

bool has_whole_computer_grant(const std::optional<std::string>& chat_id) {
  if (!chat_id) return false;
  const auto key = grant_key(*chat_id);
  if (!key) return false;
  auto& state = grants();
  std::lock_guard lock(state.mutex);
  return state.keys.contains(*key);
}

bool whole_computer_confirmed() { return grants().confirmed.load(); }

void set_whole_computer_confirmed() { grants().confirmed.exchange(true); }

void forget_whole_computer_grants() {
  auto& state = grants();
  state.confirmed.store(false);
  std::lock_guard lock(state.mutex);
  state.keys.clear();
}

std::string lower_slash_key(const fs::path& path) {
  std::string key = core::to_lower_ascii(path.string());
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

core::Result<void> refuse_shell_profile_write(const fs::path& root, const fs::path& path) {
  if (ensure_inside_workspace(root, path)) return {};
  const fs::path np = normalize_path_lexically(path);
  const fs::path rp = resolve_existing_prefix(np);
  std::vector<std::string> closed;
  if (auto home = core::profile_folder()) {
    for (const fs::path& h : {*home, resolve_existing_prefix(normalize_path_lexically(*home))}) {
      for (const char* name : kStartupNames) {
        closed.push_back(lower_slash_key(h.string() + "/" + core::to_lower_ascii(name)));
      }
    }
  }
  if (auto docs = core::documents_dir()) {
    std::string resolved = resolve_existing_prefix(normalize_path_lexically(*docs)).string();
    while (!resolved.empty() && resolved.back() == '/') resolved.pop_back();
    for (const char* name : {"powershell", "windowspowershell"}) {
      closed.push_back(lower_slash_key(docs->string() + "/" + name));
      closed.push_back(lower_slash_key(resolved + "/" + name));
    }
  }
  for (const std::string& key : {lower_slash_key(np), lower_slash_key(rp)}) {
    for (const std::string& c : closed) {
      if (key_matches(key, c)) {
        return core::fail(core::ErrorKind::kInvalidArgument,
                          "Not available for writing, even with the whole computer allowed (a file "
                          "the system runs by itself when a terminal or a session starts): " +
                              path.string());
      }
    }
  }
  return {};
}

bool is_chat_workspace_root(const fs::path& path, const std::optional<std::string>& chat_id,
                            const std::optional<std::string>& working_directory) {
  return paths_equal(normalize_path_lexically(chat_working_dir(chat_id, working_directory)),
                     normalize_path_lexically(path));
}

}  // namespace velto::files
