/*
 * Brings absolute path texts into one canonical form by text work alone, so that drive, share and
 * slash paths can all be compared on this machine. path_root recognises the root and
 * normalized_parts settles "." and ".."; normalising, key building and the root test all rest on
 * those two. Variable expansion works on raw text and leaves judging the result to its caller.
 * Reading a config file is the one step that touches the disk, and it is bounded in size.
 */
#include "engine/comfy_path_text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/lossy_utf8.h"
#include "core/text.h"

namespace velto::comfy {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Empty parts are kept, so "a//b" gives "a", "" and "b"; normalized_parts drops them. The loop
// runs while start equals the size, which yields a last empty part after a trailing separator.
std::vector<std::string> split_components(std::string_view rest) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The root and the normalised components, or nothing.
std::optional<std::pair<std::string, std::vector<std::string>>> normalized_parts(std::string_view text) {
  auto root = path_root(text);
  if (!root) return std::nullopt;
  std::vector<std::string> components;
  for (auto& part : split_components(root->second)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the root rejects the whole path instead of stopping at the root:
      // "/a/../../b" gives nothing, not "/b".
      if (components.empty()) return std::nullopt;
      components.pop_back();
      continue;
    }
    components.push_back(std::move(part));
  }
  return std::pair{std::move(root->first), std::move(components)};
}

// A variable set to an empty value gives an empty string, not nothing, so a reference to it is
// replaced by no text instead of staying as written.
std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> path_root(std::string_view text) {
  // The separator after the colon is required. "C:models" matches none of the three roots and so
  // counts as relative.
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2])) {
    return std::pair{std::string(text.substr(0, 2)), std::string(text.substr(3))};
  }
  // Has to come before the single-slash test, which would otherwise read "//srv/share" as a path
  // under "/". "//srv/share/a/b" gives the root "\\srv\share" and the rest "a/b"; "//srv" without
  // a share gives nothing.
  if (text.starts_with("\\\\") || text.starts_with("//")) {
    std::string_view after = text.substr(2);
    size_t server_end = after.find_first_of("\\/");
    if (server_end == 0 || server_end == std::string_view::npos) return std::nullopt;
    std::string_view server = after.substr(0, server_end);
    std::string_view tail = after.substr(server_end + 1);
    size_t share_end = tail.find_first_of("\\/");
    std::string_view share = tail.substr(0, share_end);
    if (share.empty()) return std::nullopt;
    std::string rest = share_end == std::string_view::npos ? "" : std::string(tail.substr(share_end + 1));
    return std::pair{"\\\\" + std::string(server) + "\\" + std::string(share), std::move(rest)};
  }
  if (text.starts_with('/')) return std::pair{std::string("/"), std::string(text.substr(1))};
  return std::nullopt;
}

std::optional<std::string> normalize_abs_path(std::string_view text) {
  auto parts = normalized_parts(text);
  if (!parts) return std::nullopt;
  const auto& [root, components] = *parts;
  const bool slash = root == "/";
  // The slash root starts as empty text because each component brings its own separator; otherwise
  // "/a" would come out as "//a". With no components the separator is added at the end, giving "/"
  // or "C:\".
  std::string out = slash ? "" : root;
  for (const auto& component : components) {
    out += slash ? '/' : '\\';
    out += component;
  }
  if (components.empty()) out += slash ? "/" : "\\";
  return out;
}

std::optional<std::string> resolve_path(std::string_view base, std::string_view text) {
  if (path_root(text)) return normalize_abs_path(text);
  // A slash-rooted base joins with "/", so that the bare root "/" stays a root.
  const char joint = base.starts_with('/') && !base.starts_with("//") ? '/' : '\\';
  while (!base.empty() && is_separator(base.back())) base.remove_suffix(1);
  // Base "/c/ComfyUI/" and text "../models" join to "/c/ComfyUI/../models", which normalises to
  // "/c/models".
  return normalize_abs_path(std::string(base) + joint + std::string(text));
}

// The root is the first key, so "C:\Models\A" gives "c:", "models", "a", and a bare root still
// gives one key. An empty list therefore means that the text could not be normalised.
std::vector<std::string> path_key_components(std::string_view text) {
  auto parts = normalized_parts(text);
  if (!parts) return {};
  auto& [root, components] = *parts;
  const bool fold = root != "/";
  std::vector<std::string> keys;
  keys.push_back(fold ? core::to_lower_ascii(root) : root);
  for (auto& component : components) keys.push_back(fold ? core::to_lower_ascii(component) : component);
  return keys;
}

bool same_folder(std::string_view a, std::string_view b) {
  auto left = normalize_abs_path(a);
  auto right = normalize_abs_path(b);
  // Two texts that cannot be normalised both have empty key lists, which would compare as equal
  // without this test.
  if (!left || !right) return false;
  return path_key_components(*left) == path_key_components(*right);
}

// Compares whole components, so "/a/bc" is not within "/a/b". A path is within itself.
bool path_within(std::string_view child, std::string_view base) {
  auto inner = path_key_components(child);
  auto outer = path_key_components(base);
  if (inner.empty() || outer.empty() || outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

// Judged after normalising, so "C:\a\.." is a root as well.
bool is_root_path(std::string_view text) {
  auto parts = normalized_parts(text);
  return parts && parts->second.empty();
}

std::string expand_path_vars(std::string_view text, const std::optional<std::string>& home) {
  std::string input(text);
  // "~" counts only alone or before a separator; "~name/x" stays as it is.
  if (home && (input == "~" || input.starts_with("~/") || input.starts_with("~\\"))) {
    std::string_view folder = *home;
    while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
    input = std::string(folder) + input.substr(1);
  }
  std::string out;
  size_t i = 0;
  while (i < input.size()) {
    char c = input[i];
    // A variable's value goes straight to the output and is not scanned again, so references
    // inside it stay unexpanded. An unclosed "${" leaves the name empty, and the "$" is then
    // copied as plain text.
    if (c == '$' && i + 1 < input.size()) {
      std::string name;
      size_t end = i + 1;
      if (input[i + 1] == '{') {
        size_t close = input.find('}', i + 2);
        if (close != std::string::npos) {
          name = input.substr(i + 2, close - i - 2);
          end = close + 1;
        }
      } else {
        while (end < input.size() && is_name_char(input[end])) ++end;
        name = input.substr(i + 1, end - i - 1);
      }
      if (!name.empty()) {
        if (auto value = environment_value(name)) {
          out += *value;
          i = end;
          continue;
        }
      }
    } else if (c == '%') {
      size_t close = input.find('%', i + 1);
      // "%%" encloses no name, so its first sign is copied and the second may still open a
      // reference: with A set to x, "%%A%" becomes "%x".
      if (close != std::string::npos && close > i + 1) {
        if (auto value = environment_value(input.substr(i + 1, close - i - 1))) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string normalize_folder_type(std::string_view type) {
  std::string folded = core::to_lower_ascii(core::trim(type));
  if (folded == "unet") return "diffusion_models";
  if (folded == "clip") return "text_encoders";
  return folded;
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // as below 32.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127) return true;
    // U+0080 to U+009F are written 0xC2 0x80 … 0xC2 0x9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

ConfigText read_config_text(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, which is why a link fails the regular-file test. A
  // failure here means absent; failures after this point are reported as errors.
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return {};
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return {ConfigText::Kind::kError, core::error_text(core::os_error(ec))};
  // Checked before reading, so an oversized file is not loaded into memory. A file of exactly
  // kMaxConfigBytes is accepted.
  if (size > kMaxConfigBytes) return {ConfigText::Kind::kError, "too large to be a config"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {ConfigText::Kind::kError, core::error_text(core::os_error(errno))};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {ConfigText::Kind::kError, core::error_text(core::os_error(errno))};
  return {ConfigText::Kind::kText, process::lossy_utf8(bytes)};
}

}  // namespace velto::comfy
