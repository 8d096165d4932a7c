// Path texts as ComfyUI's configuration files write them, read without
// touching the file system (except read_config_text). Paths are plain text
// with one of three roots:
//   drive  "C:" and a separator; written back "C:\a\b" (letter as written)
//   share  two "\" or two "/", a server and a share; written "\\srv\share\a"
//   slash  a single leading "/"; written "/a/b"
// Anything else is relative. Components are split on "\" and "/".
//
// Comparing (path_key_components, same_folder, path_within): drive and share
// paths fold ASCII case, as the file systems that write them do; slash-rooted
// paths compare exactly, because this machine's file system is case-sensitive.
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::comfy {

// (root, rest) of an absolute path; the root is "C:", "\\srv\share" or "/".
std::optional<std::pair<std::string, std::string>> path_root(std::string_view text);
// The normalised form; nothing for a relative path or ".." above the root.
std::optional<std::string> normalize_abs_path(std::string_view text);
// An absolute text normalised, a relative one appended to `base` first.
std::optional<std::string> resolve_path(std::string_view base, std::string_view text);
std::vector<std::string> path_key_components(std::string_view text);
bool same_folder(std::string_view a, std::string_view b);
bool path_within(std::string_view child, std::string_view base);
bool is_root_path(std::string_view text);

// "~" (with a home folder), "${NAME}", "$NAME" and "%NAME%" replaced from the
// process environment; unknown references stay as written.
std::string expand_path_vars(std::string_view text, const std::optional<std::string>& home);

// Trimmed, ASCII lower-cased, "unet" → "diffusion_models", "clip" → "text_encoders".
std::string normalize_folder_type(std::string_view type);

// True when the text holds a code point below 32 or from 127 to 159.
bool has_control_character(std::string_view text);

// A configuration file read whole: absent (missing, not a regular file,
// a link), an error text, or the text (UTF-8, invalid bytes replaced).
struct ConfigText {
  enum class Kind { kAbsent, kError, kText } kind = Kind::kAbsent;
  std::string value;  // the error text or the file's text
};
inline constexpr uintmax_t kMaxConfigBytes = 262'144;
ConfigText read_config_text(const std::filesystem::path& path);

}  // namespace velto::comfy
