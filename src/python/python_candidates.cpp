#include "python/python_candidates.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"

namespace velto::python {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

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
  const char* path = std::getenv("PATH");
  if (path == nullptr) return found;
  std::string_view rest(path);
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      for (const char* name : {"python3", "python"}) {
        fs::path candidate = fs::path(std::string(folder)) / name;
        if (is_executable_file(candidate)) found.push_back(candidate.string());
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return found;
}

std::vector<std::string> find_python_candidates() {
  std::vector<std::string> list;
  for (const auto& entry : python_on_path()) push_unique_ignoring_case(list, entry);
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    fs::path base = fs::path(local) / "Programs" / "Python";
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
      if (core::to_lower_ascii(it->path().filename().string()).starts_with("python")) {
        folders.push_back(it->path());
      }
    }
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() > b.filename().string();
    });
    for (const auto& folder : folders) {
      fs::path interpreter = folder / "bin" / "python";
      if (is_executable_file(interpreter)) push_unique_ignoring_case(list, interpreter.string());
    }
  }
  fs::path home = core::home_dir();
  for (const char* conda : {"miniconda3", "anaconda3"}) {
    fs::path interpreter = home / conda / "bin" / "python";
    if (is_executable_file(interpreter)) push_unique_ignoring_case(list, interpreter.string());
  }
  return list;
}

}  // namespace velto::python
