// The digest and exact size of a model file, read from its publisher before
// the download starts: for a file address on the Hugging Face hub
// ("https://<hub>/<owner>/<name>/resolve/<revision>/<path>"), the hub's file
// listing of that repository and revision, with the stored hub token where
// the token rules send one (gated repositories). One request per file.
//
//   listed_digest_for  nothing: the address is not a hub file address, so no
//                      listing applies (size-checked only). Otherwise the
//                      listed file (exact size, SHA-256 when the file is
//                      stored as LFS), or one sentence naming the file that
//                      says why nothing was downloaded: an http address, a
//                      redirect off the hub or off https, a refusal, a listing
//                      that does not vouch for the file.
//
// Blocking (lookups, the transfer): called from the download task's thread.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "files/members.h"
#include "python/hub_files.h"

namespace velto::files {

// `ca_file`: the download client's trusted certificates (test builds only).
std::optional<core::Result<python::HubFile>> listed_digest_for(const FilesMembers& members, const std::string& url,
                                                              const std::string& name,
                                                              const std::optional<std::string>& ca_file = std::nullopt);

}  // namespace velto::files
