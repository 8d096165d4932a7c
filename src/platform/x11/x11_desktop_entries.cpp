#include "platform/x11/x11_desktop_entries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velto::platform {
namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string exec_program(std::string_view exec) {
  std::string command = trim(exec);
  std::string program;
  if (!command.empty() && command[0] == '"') {
    const size_t close = command.find('"', 1);
    program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    program = command.substr(0, command.find_first_of(" \t"));
  }
  const size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) program = program.substr(slash + 1);
  return lower(program);
}

std::vector<std::filesystem::path> application_folders() {
  std::vector<std::filesystem::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && *data_home != '\0') {
    out.emplace_back(std::filesystem::path(data_home) / "applications");
  } else if (home != nullptr && *home != '\0') {
    out.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  std::stringstream stream(list);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    if (!dir.empty()) out.emplace_back(std::filesystem::path(dir) / "applications");
  }
  return out;
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, equals));
    const std::string value = trim(std::string_view(line).substr(equals + 1));
    if (key == "Name" && entry.name.empty()) entry.name = value;
    else if (key == "StartupWMClass") entry.startup_wm_class = value;
    else if (key == "Exec") entry.exec_program = exec_program(value);
  }
  if (entry.name.empty()) return std::nullopt;
  return entry;
}

std::optional<std::string> DesktopEntries::name_for(std::string_view wm_class, std::string_view key) {
  if (!loaded_) {
    loaded_ = true;
    for (const auto& folder : application_folders()) {
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".desktop") continue;
        std::ifstream file(it->path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (auto entry = parse_desktop_entry(text.str())) entries_.push_back(std::move(*entry));
      }
    }
  }
  if (!wm_class.empty()) {
    for (const auto& entry : entries_) {
      if (entry.startup_wm_class == wm_class) return entry.name;
    }
  }
  if (!key.empty()) {
    for (const auto& entry : entries_) {
      if (entry.exec_program == key) return entry.name;
    }
  }
  return std::nullopt;
}

}  // namespace velto::platform
