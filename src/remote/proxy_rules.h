// The pure rules of the phone's relays to Ollama and ComfyUI: which paths
// need a permission switch, and where a relayed request goes.
//
//   needs_downloads_for_ollama  a normalised "/api/…" path of a model
//                               management call (pull, create, copy, delete,
//                               push, blobs; prefix tests)
//   comfy_path_switch           the switch a normalised ComfyUI sub-path needs
//                               beyond process_control ("filesystem" for
//                               uploads, "downloads" for the extension
//                               manager); ComfyUI's "/api" aliases count too
//   relay_query                 "?" + the query without its "token="
//                               parameters, when the request had a query
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::remote {

bool needs_downloads_for_ollama(std::string_view normalised_path);
std::optional<std::string_view> comfy_path_switch(std::string_view normalised_rest);
// `target` is the request target as received (path and query).
std::string relay_query(std::string_view target);

}  // namespace velto::remote
