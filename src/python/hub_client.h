// The backend's own requests to the Hugging Face hub: one GET of a text (the
// model API, a small file) and the recursive file listing of a repository.
//
//   hub_get_text        every hop vetted by the external-fetch guard and
//                       pinned to its vetted addresses; redirects followed by
//                       hand (at most 10); the held token sent as
//                       "Authorization: Bearer …" only to Hugging Face hosts,
//                       judged again for every hop. 30 s per request. 401 and
//                       403 give the two token texts; any other status outside
//                       2xx gives "the hub answered HTTP N".
//   list_hf_repo_files  <hub>/api/models/<id>/tree/<revision>?recursive=true,
//                       read by parse_hf_listing: the "file" elements sorted by
//                       path, or "not a repository id" and the listing texts.
//
// Blocking (name lookups, the transfer): run on an install thread or the
// blocking pool. The token is copied out of its slot for the one request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/external_fetch_guard.h"
#include "python/hf_token.h"
#include "python/hub_files.h"

namespace velto::python {

struct HubAccess {
  std::string base = std::string(kHfHubBase);  // no trailing "/"
  HfTokenSlot token;                           // may be empty: no token
  backends::ResolveOptions resolve;            // the system resolver by default
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The revision as one path segment: every byte but letters, digits and "-._~"
// percent-encoded, as the hub's own library sends it.
std::string revision_segment(std::string_view revision);

core::Result<std::string> hub_get_text(const std::string& url, const HubAccess& access);
core::Result<std::vector<HubFile>> list_hf_repo_files(const HubAccess& access, std::string_view repo_id,
                                                      std::string_view revision);

}  // namespace velto::python
