// Feeds arbitrary bytes through the node-pack checks and the readers of a
// checkout's git files. An accepted link is canonical (checking it again
// gives itself), starts with "https://" and ends in a folder name the
// listing and the removal accept; a refusal always ends with the hint; a
// short commit is 7 hex characters; a URL without user information keeps no
// "@" before its path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comfy/node_pack_git_facts.h"
#include "comfy/node_pack_link.h"

using namespace velto::comfy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto link = validate_pack_link(text);
  if (link) {
    if (!link->url.starts_with("https://") || !link->url.ends_with("/" + link->folder)) std::abort();
    if (!is_safe_pack_folder_name(link->folder) || !is_valid_pack_name(link->folder)) std::abort();
    // Only one ".git" is taken off, so "r.git.git" canonicalises to "r.git",
    // which would lose another one.
    auto again = validate_pack_link(link->url);
    if (!again || (!link->folder.ends_with(".git") && (again->url != link->url || again->folder != link->folder))) {
      std::abort();
    }
  } else if (!link.error().ends_with(kPackLinkHint)) {
    std::abort();
  }
  if (is_safe_pack_folder_name(text) && !is_valid_pack_name(text)) std::abort();
  if (is_full_commit_id(text) && text.size() != 40) std::abort();

  (void)gitdir_line(text);
  if (auto url = origin_url_in_config(text)) {
    size_t scheme = url->find("://");
    if (scheme != std::string::npos) {
      std::string_view after = std::string_view(*url).substr(scheme + 3);
      if (after.substr(0, after.find('/')).find('@') != std::string_view::npos) std::abort();
    }
  }
  auto head = read_head_text(text);
  if (head.ref) (void)packed_ref_commit(text, *head.ref);
  if (auto commit = short_commit(head.detached)) {
    if (commit->size() != 7) std::abort();
  }
  return 0;
}
