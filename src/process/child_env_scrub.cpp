#include "process/child_env_scrub.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

namespace velto::core {
namespace {

enum class VarKind { kList, kSinglePath };

struct ScrubbedVar {
  const char* name;
  VarKind kind;
};

// Treated in this order.
constexpr ScrubbedVar kScrubbedVars[] = {
    {"LD_LIBRARY_PATH", VarKind::kList},
    {"PATH", VarKind::kList},
    {"PYTHONHOME", VarKind::kSinglePath},
    {"PYTHONPATH", VarKind::kList},
    {"GIO_MODULE_DIR", VarKind::kSinglePath},
    {"GTK_PATH", VarKind::kList},
    {"GTK_EXE_PREFIX", VarKind::kSinglePath},
    {"GDK_PIXBUF_MODULE_FILE", VarKind::kSinglePath},
    {"GST_PLUGIN_SYSTEM_PATH", VarKind::kList},
    {"GST_PLUGIN_SYSTEM_PATH_1_0", VarKind::kList},
    {"XDG_DATA_DIRS", VarKind::kList},
    {"SSL_CERT_FILE", VarKind::kSinglePath},
    {"SSL_CERT_DIR", VarKind::kSinglePath},
};

// A variable of this process, when set and valid UTF-8.
std::optional<std::string> read_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Exact, byte-for-byte: the root itself or anything below it.
bool inside_mount(std::string_view path, std::string_view root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) &&
                          path[root.size()] == '/');
}

using Changes = std::map<std::string, std::optional<std::string>>;

void scrub_list(Changes& changes, const char* name, const std::string& value,
                std::string_view root) {
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::string_view rest(value);
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && inside_mount(entry, root)) {
      dropped = true;
    } else {
      kept.push_back(entry);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!dropped) return;
  if (kept.empty()) {
    if (std::string_view(name) == "PATH") {
      changes[name] = kFallbackPath;
    } else {
      changes[name] = std::nullopt;
    }
    return;
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += ':';
    joined.append(kept[i]);
  }
  changes[name] = std::move(joined);
}

}  // namespace

Changes scrub_changes() {
  Changes changes;
  auto appdir = read_var("APPDIR");
  if (!appdir) return changes;
  std::string root = *appdir;
  while (!root.empty() && root.back() == '/') root.pop_back();
  for (const auto& var : kScrubbedVars) {
    auto value = read_var(var.name);
    if (!value || value->empty() || root.empty()) continue;
    if (var.kind == VarKind::kSinglePath) {
      if (inside_mount(*value, root)) changes[var.name] = std::nullopt;
    } else {
      scrub_list(changes, var.name, *value, root);
    }
  }
  return changes;
}

void scrub_child_env(process::ChildCommand& command) {
  for (auto& [name, value] : scrub_changes()) command.env[name] = std::move(value);
}

process::ChildCommand child_command(const std::filesystem::path& program) {
  process::ChildCommand command(program.string());
  scrub_child_env(command);
  return command;
}

process::ChildCommand child_command_str(std::string_view program) {
  process::ChildCommand command{std::string(program)};
  scrub_child_env(command);
  return command;
}

process::ChildCommand git_command() { return child_command_str("git"); }

}  // namespace velto::core
