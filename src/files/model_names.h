// The guards on the names that reach the model folders from the interface.
//
//   check_subfolder_is_safe  nothing for a safe relative folder, else
//                            "Invalid subfolder: absolute paths are not allowed"
//                            or "Invalid subfolder: path traversal is not allowed"
//   split_last_component     "a\b/c.gguf" -> ("a/b", "c.gguf")
//   safe_file_name           last component, "/", "\", ":" and NUL removed,
//                            trimmed; "download" when nothing usable is left
//   model_file_path          base / safe folder part / safe_file_name; nothing
//                            for an unsafe folder part
//   absolute_path_from_text  "/...", "\\...", or "X:/" / "X:\" (a text rule
//                            shared with other platforms' forms)
// Pure; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velto::files {

std::optional<std::string> check_subfolder_is_safe(std::string_view subfolder);
std::pair<std::string, std::string> split_last_component(std::string_view text);
std::string safe_file_name(std::string_view text);
std::optional<std::filesystem::path> model_file_path(const std::filesystem::path& base, std::string_view name);
bool absolute_path_from_text(std::string_view text);

}  // namespace velto::files
