#include "files/model_names.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace velto::files {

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

std::optional<std::filesystem::path> model_file_path(const std::filesystem::path& base, std::string_view name) {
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

}  // namespace velto::files
