#include "comfy/node_pack_git_facts.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/text.h"

namespace velto::comfy {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::string> trimmed_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return std::string(core::trim(*text));
}

// Calls `visit` with every line, without its line feed.
template <typename Visit>
void each_line(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

fs::path relative_to(const fs::path& base, const std::string& text) {
  fs::path path(text);
  return path.is_absolute() ? path : base / path;
}

}  // namespace

std::optional<std::string> gitdir_line(std::string_view dot_git_file) {
  std::string_view first = dot_git_file.substr(0, dot_git_file.find('\n'));
  if (!first.starts_with("gitdir:")) return std::nullopt;
  return std::string(core::trim(first.substr(7)));
}

std::string without_user_info(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::string_view after = url.substr(scheme_end + 3);
  size_t slash = after.find('/');
  std::string_view authority = after.substr(0, slash);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, scheme_end + 3));
  out += authority.substr(at + 1);
  if (slash != std::string_view::npos) out += after.substr(slash);
  return out;
}

std::optional<std::string> origin_url_in_config(std::string_view config) {
  std::optional<std::string> found;
  bool in_origin = false;
  each_line(config, [&](std::string_view raw) {
    std::string_view line = core::trim(raw);
    if (line.starts_with('[')) {
      std::string_view header = line;
      while (header.starts_with('[')) header.remove_prefix(1);
      while (header.ends_with(']')) header.remove_suffix(1);
      in_origin = equal_ignoring_ascii_case(core::trim(header), "remote \"origin\"");
      return true;
    }
    if (!in_origin) return true;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || !equal_ignoring_ascii_case(core::trim(line.substr(0, equals)), "url")) {
      return true;
    }
    std::string_view value = core::trim(line.substr(equals + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    found = without_user_info(value);
    return false;
  });
  return found;
}

HeadText read_head_text(std::string_view head) {
  head = core::trim(head);
  if (head.starts_with("ref:")) return {std::string(core::trim(head.substr(4))), {}};
  return {std::nullopt, std::string(head)};
}

std::optional<std::string> packed_ref_commit(std::string_view packed_refs, std::string_view ref) {
  std::optional<std::string> found;
  each_line(packed_refs, [&](std::string_view line) {
    if (line.starts_with('#')) return true;
    size_t space = line.find(' ');
    if (space == std::string_view::npos || core::trim(line.substr(space + 1)) != ref) return true;
    found = std::string(line.substr(0, space));
    return false;
  });
  return found;
}

std::optional<std::string> short_commit(std::string_view text) {
  bool hex = std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  if (text.size() < 7 || !hex) return std::nullopt;
  return std::string(text.substr(0, 7));
}

fs::path git_common_dir(const fs::path& git_folder) {
  auto common = trimmed_file(git_folder / "commondir");
  if (!common) return git_folder;
  return relative_to(git_folder, *common);
}

std::optional<PackGitFacts> read_pack_git_facts(const fs::path& pack) {
  fs::path dot_git = pack / ".git";
  std::error_code error;
  auto status = fs::symlink_status(dot_git, error);
  fs::path git_folder;
  if (!error && fs::is_directory(status)) {
    git_folder = dot_git;
  } else if (fs::is_regular_file(dot_git, error)) {
    auto text = read_text(dot_git);
    auto line = text ? gitdir_line(*text) : std::nullopt;
    if (!line) return std::nullopt;
    git_folder = relative_to(pack, *line);
  } else {
    return std::nullopt;
  }
  fs::path common = git_common_dir(git_folder);

  PackGitFacts facts;
  if (auto config = read_text(common / "config")) facts.origin = origin_url_in_config(*config);
  if (auto head = read_text(git_folder / "HEAD")) {
    auto parsed = read_head_text(*head);
    std::optional<std::string> commit_text;
    if (parsed.ref) {
      const std::string& ref = *parsed.ref;
      if (ref.starts_with("refs/heads/")) facts.branch = ref.substr(11);
      for (const auto& base : {git_folder, common}) {
        auto loose = trimmed_file(base / ref);
        if (loose && !loose->empty()) {
          commit_text = std::move(loose);
          break;
        }
      }
      if (!commit_text) {
        if (auto packed = read_text(common / "packed-refs")) commit_text = packed_ref_commit(*packed, ref);
      }
    } else {
      commit_text = parsed.detached;
    }
    if (commit_text) facts.commit = short_commit(*commit_text);
  }
  return facts;
}

}  // namespace velto::comfy
