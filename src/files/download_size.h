// probe_download_size: the total size of a download URL without fetching it.
// A HEAD answer (2xx) with an exact non-zero length wins; otherwise one
// ranged GET ("bytes=0-0") and the total after the last "/" of its
// Content-Range, whatever its status.
//
// Both requests go through download_http_client (connect 8 s, each wait for
// data 15 s): the URL and every redirect hop are vetted and pinned, no token
// is sent. Answers nothing on any failure. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/content_range.h"
#include "net/external_fetch_guard.h"

namespace velto::files {

std::optional<uint64_t> probe_download_size(const std::string& url,
                                            const backends::ResolveOptions& resolve = {});

}  // namespace velto::files
