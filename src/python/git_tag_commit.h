// The commit a release tag names, asked of the code host's API, so that a
// clone of the tag can be checked without a commit built into the program.
//
//   GET <repo_api>/git/ref/tags/<tag>   {"ref": "refs/tags/<tag>", "object":
//                        {"type": "commit" | "tag", "sha": <40 hex>}}
//   GET <repo_api>/git/tags/<sha>       an annotated tag's own record, whose
//                        "object" names what it points at (followed at most
//                        three times)
// The addresses are built here from `repo_api`; the "url" members of the
// answers are never followed. Answers 40 lower-case hex digits, or why not as
// a short lower-case reason for a caller's sentence. Blocking.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "python/metadata_get.h"

namespace velto::python {

std::expected<std::string, std::string> git_tag_commit(const std::string& repo_api, std::string_view tag,
                                                       MetadataAccess access);

}  // namespace velto::python
