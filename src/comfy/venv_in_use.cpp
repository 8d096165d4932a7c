#include "comfy/venv_in_use.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

bool under(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string link_text(const fs::path& link) {
  std::error_code error;
  auto target = fs::read_symlink(link, error);
  return error ? std::string() : target.lexically_normal().string();
}

std::string first_argument(const fs::path& proc) {
  std::ifstream in(proc / "cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  return arg0;
}

bool process_uses(const fs::path& proc, const std::vector<std::string>& roots) {
  std::string cwd = link_text(proc / "cwd");
  if (under(link_text(proc / "exe"), roots) || under(cwd, roots)) return true;
  std::string arg0 = first_argument(proc);
  if (!arg0.empty() && arg0.find('/') != std::string::npos) {
    fs::path program = fs::path(arg0).is_absolute() || cwd.empty() ? fs::path(arg0) : fs::path(cwd) / arg0;
    if (under(program.lexically_normal().string(), roots)) return true;
  }
  std::error_code error;
  for (fs::directory_iterator it(proc / "fd", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (under(link_text(it->path()), roots)) return true;
  }
  std::ifstream maps(proc / "maps");
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash != std::string::npos && under(line.substr(slash), roots)) return true;
  }
  return false;
}

}  // namespace

std::optional<pid_t> process_using_folder(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> roots;
  fs::path absolute = fs::absolute(folder, error).lexically_normal();
  roots.push_back(absolute.string());
  auto canonical = fs::weakly_canonical(folder, error);
  if (!error && canonical.string() != roots.front()) roots.push_back(canonical.string());
  for (auto& root : roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  pid_t self = ::getpid();
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    if (process_uses(it->path(), roots)) return pid;
  }
  return std::nullopt;
}

}  // namespace velto::comfy
