/*
 * Turns a pasted link into one canonical repository link, or into a sentence saying why it is
 * refused, and holds the name and commit checks that go with it. validate_pack_link narrows the
 * text in steps: the whole text, the scheme, forbidden characters, the host, the path segments and
 * last the folder name, so each step can rely on the ones before. The url it returns is built
 * again from the checked parts and not copied from the input. The smaller checks share no state
 * and answer plain yes or no.
 */
#include "comfy/node_pack_link.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace velto::comfy {

namespace {

constexpr size_t kMaxLinkBytes = 512;
constexpr size_t kMaxSegmentChars = 100;
constexpr size_t kMaxNameBytes = 128;
constexpr std::array<std::string_view, 3> kPackHosts = {"github.com", "gitlab.com", "codeberg.org"};

std::string reason(std::string_view lead) { return std::string(lead) + std::string(kPackLinkHint); }

// U+0000 to U+001F and U+007F to U+009F, as the byte that starts at `at`.
bool control_at(std::string_view text, size_t at) {
  // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and count as
  // less than 0x20.
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return true;
  // U+0080 to U+009F take two bytes in UTF-8: 0xC2, then 0x80 to 0x9F. U+0085 is C2 85 and
  // matches, U+00A0 is C2 A0 and does not. The size test keeps a 0xC2 at the very end from reading
  // past the text.
  return c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool has_space_or_control(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The tail from each byte on is tested, so white space in the middle is found as well.
    if (control_at(text, i) || core::leading_white_space(text.substr(i)) > 0) return true;
  }
  return false;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::to_lower_ascii(a) == core::to_lower_ascii(b);
}

bool segment_valid(std::string_view segment) {
  if (segment.empty() || segment.size() > kMaxSegmentChars) return false;
  // A command line tool could take a leading "-" for an option. The leading "." rule covers "."
  // itself and hidden names.
  if (segment.front() == '-' || segment.front() == '.') return false;
  if (segment.find("..") != std::string_view::npos) return false;
  return std::ranges::all_of(segment, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

}  // namespace

bool repo_path_segments_valid(const std::vector<std::string>& segments) {
  return std::ranges::all_of(segments, [](const std::string& segment) { return segment_valid(segment); });
}

bool repo_path_points_inside(const std::vector<std::string>& segments) {
  // The whole segment has to match: "Tree" counts, "tree-tools" does not.
  return std::ranges::any_of(segments, [](const std::string& segment) {
    return segment == "-" || ascii_equal_ignoring_case(segment, "tree") || ascii_equal_ignoring_case(segment, "blob");
  });
}

bool is_safe_pack_folder_name(std::string_view name) {
  // The limit counts bytes: 128 ASCII letters pass, 65 two-byte letters (130 bytes) do not.
  if (name.empty() || name.size() > kMaxNameBytes || name == "__pycache__") return false;
  if (name.front() == '.' || name.front() == '-') return false;
  if (name.find("..") != std::string_view::npos) return false;
  // Either slash could lead into another folder, and on Windows a colon can name a drive or an
  // alternate stream.
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (control_at(name, i)) return false;
  }
  return true;
}

bool is_valid_pack_name(std::string_view name) {
  // The empty test has to stay first, because front() on an empty view is undefined.
  return !name.empty() && name.size() <= kMaxNameBytes && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.front() != '-' && name.front() != '.';
}

bool is_full_commit_id(std::string_view commit) {
  // A 7-digit short id fails on length, and a 40-character branch name fails as soon as one
  // character is no hex digit.
  return commit.size() == 40 && std::ranges::all_of(commit, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::expected<PackLink, std::string> validate_pack_link(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  link = core::trim(link);
  if (link.size() > kMaxLinkBytes || has_space_or_control(link)) {
    return std::unexpected(reason("That link is not a plain repository link. "));
  }
  if (!link.starts_with(kScheme)) return std::unexpected(reason("Only https links are accepted. "));
  std::string_view rest = link.substr(kScheme.size());
  // With these characters ruled out there is no query, fragment, user name before the host or
  // percent escape left, so splitting at "/" sees the path as written.
  if (rest.find_first_of("?#@\\%") != std::string_view::npos) {
    return std::unexpected(reason("That link carries extra parts Velto AI does not accept. "));
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);

  size_t slash = rest.find('/');
  // Without a slash the position is npos and the whole rest is the host. The later match is exact,
  // so a port as in "github.com:443" is refused.
  std::string host = core::to_lower_ascii(rest.substr(0, slash));
  if (host.starts_with("www.")) host.erase(0, 4);
  if (std::ranges::find(kPackHosts, host) == kPackHosts.end()) {
    return std::unexpected(reason("Velto AI installs node packs from " + std::string(kPackHosts[0]) + ", " +
                                  std::string(kPackHosts[1]) + " and " + std::string(kPackHosts[2]) + " only. "));
  }

  std::vector<std::string> segments;
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash + 1);
    size_t start = 0;
    while (true) {
      size_t end = path.find('/', start);
      // Empty parts are kept: "owner//repo" gives "owner", "" and "repo", which the checks below
      // then refuse.
      segments.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // Cut before the segment checks, so a last segment of just ".git" becomes empty and is refused
    // there.
    if (segments.back().ends_with(".git")) segments.back().resize(segments.back().size() - 4);
  }

  // GitLab projects can sit in subgroups, so "group/sub/team/repo" passes with 4 segments; the
  // other hosts take exactly owner and repository.
  const size_t most = host == "gitlab.com" ? 4 : 2;
  if (segments.size() < 2 || segments.size() > most) {
    return std::unexpected(reason("That is not a link to a repository. "));
  }
  // Before the character rules: "-" would fail those too, and a GitLab
  // ".../-/tree" link deserves the reason that says what it is.
  if (repo_path_points_inside(segments)) {
    return std::unexpected(reason("That link points into a repository, not at it. "));
  }
  if (!repo_path_segments_valid(segments)) return std::unexpected(reason("That is not a link to a repository. "));
  // The segment rules are already stricter on characters and length; "__pycache__" is a name that
  // passes them and stops here.
  if (!is_safe_pack_folder_name(segments.back())) {
    return std::unexpected(reason("Velto AI cannot use that repository name as a folder. "));
  }

  std::string url = "https://" + host;
  for (const auto& segment : segments) url += "/" + segment;
  return PackLink{std::move(url), segments.back()};
}

}  // namespace velto::comfy
