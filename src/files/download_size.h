// probe_download_size: the total size of a download URL without fetching it.
// A HEAD answer with an exact non-zero length wins; otherwise one ranged GET
// ("bytes=0-0") and the total after the last "/" of its Content-Range.
//
// The URL and every redirect target pass the external-fetch guard first, and
// each request is pinned to the vetted addresses, so a URL from the interface
// cannot reach loopback or private hosts. Connect 8 s, whole request 15 s,
// at most 10 redirects. Answers nothing on any failure. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/external_fetch_guard.h"

namespace velto::files {

std::optional<uint64_t> probe_download_size(const std::string& url,
                                            const backends::ResolveOptions& resolve = {});

// The total of a Content-Range value ("bytes 0-0/123" -> 123); nothing for "*"
// or text that is not visible ASCII.
std::optional<uint64_t> content_range_total(std::string_view value);

}  // namespace velto::files
