#include "python/python_candidates.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/console_line.h"
#include "core/lossy_utf8.h"
#include "python/private_python_setup.h"
#include "core/paths.h"
#include "core/text.h"
#include "python/python_probe.h"

namespace velto::python {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<fs::path> path_folders() {
  std::vector<fs::path> folders;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return folders;
  std::string_view rest(path);
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder: never a source here.
    if (!folder.empty()) folders.emplace_back(std::string(folder));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

// The minor number of "python3.<digits>", or nothing for any other name.
std::optional<unsigned long> versioned_minor(const std::string& name) {
  constexpr std::string_view kPrefix = "python3.";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 6) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(name).substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoul(std::string(digits));
}

// The "python*" folders of `base` that are not links, names in descending
// byte order.
std::vector<fs::path> python_named_dirs(const fs::path& base) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    std::string name = it->path().filename().string();
    if (core::to_lower_ascii(process::lossy_utf8(name)).starts_with("python")) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() > b.filename().native();
  });
  return folders;
}

fs::path interpreter_in(const fs::path& python_dir) { return python_dir / "bin" / "python3"; }

}  // namespace

void push_unique_candidate(std::vector<std::string>& list, std::string_view path) {
  std::string_view trimmed = core::trim(path);
  if (trimmed.empty() || trimmed.find("WindowsApps") != std::string_view::npos) return;
  if (std::find(list.begin(), list.end(), trimmed) != list.end()) return;
  list.emplace_back(trimmed);
}

void push_unique_ignoring_case(std::vector<std::string>& list, std::string_view text) {
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return;
  std::string lowered = core::to_lower_ascii(trimmed);
  for (const auto& entry : list) {
    if (entry.size() == trimmed.size() && core::to_lower_ascii(entry) == lowered) return;
  }
  list.emplace_back(trimmed);
}

std::vector<std::string> python_on_path() {
  std::vector<std::string> found;
  for (const auto& folder : path_folders()) {
    for (const char* name : {"python3", "python"}) {
      fs::path candidate = folder / name;
      if (is_executable_file(candidate)) found.push_back(candidate.string());
    }
  }
  return found;
}

std::vector<std::string> versioned_pythons_on_path() {
  std::vector<std::string> found;
  for (const auto& folder : path_folders()) {
    std::vector<std::pair<unsigned long, fs::path>> here;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto minor = versioned_minor(it->path().filename().string());
      if (minor && is_executable_file(it->path())) here.emplace_back(*minor, it->path());
    }
    std::sort(here.begin(), here.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [minor, path] : here) found.push_back(path.string());
  }
  return found;
}

std::vector<std::string> python_dirs_in(const fs::path& base) {
  std::vector<std::string> found;
  for (const auto& folder : python_named_dirs(base)) {
    fs::path interpreter = interpreter_in(folder);
    if (file_exists(interpreter) && is_real_python(interpreter.string())) found.push_back(interpreter.string());
  }
  return found;
}

std::optional<std::string> first_python_in_dir(const fs::path& base, std::string_view label) {
  auto found = python_dirs_in(base);
  if (found.empty()) return std::nullopt;
  core::say("[Python] Found in " + std::string(label) + ": " + found.front());
  return found.front();
}

std::optional<std::string> find_python_exes_under(const fs::path& folder) {
  for (const auto& dir : python_named_dirs(folder)) {
    fs::path interpreter = interpreter_in(dir);
    if (file_exists(interpreter) && is_usable_python(interpreter.string())) return interpreter.string();
  }
  return std::nullopt;
}

std::vector<std::string> conda_python_candidates() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  fs::path base(home);
  return {(base / "miniconda3" / "bin" / "python").string(), (base / "anaconda3" / "bin" / "python").string()};
}

std::vector<std::string> find_python_candidates() {
  std::vector<std::string> list;
  for (const auto& entry : versioned_pythons_on_path()) push_unique_candidate(list, entry);
  for (const auto& entry : python_on_path()) push_unique_candidate(list, entry);
  for (const char* variable : kProgramFilesVariables) {
    const char* value = std::getenv(variable);
    if (value == nullptr) continue;
    for (const auto& entry : python_dirs_in(value)) push_unique_candidate(list, entry);
  }
  // The per-user install of this system is the program's own Python.
  if (auto own = installed_private_python()) push_unique_candidate(list, own->string());
  for (const auto& entry : conda_python_candidates()) {
    if (file_exists(entry)) push_unique_candidate(list, entry);
  }
  return list;
}

}  // namespace velto::python
