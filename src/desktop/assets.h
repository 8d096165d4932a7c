// Asset lookup for both hosts: a request path to the decompressed interface
// file and its media type, plus the Content-Security-Policy every HTML page
// carries. Lookup never fails and never touches the file system.
//
// Thread-safe: the decompressed files are cached once, on first use.
#pragma once

#include <string>
#include <string_view>

namespace velto::desktop {

struct ServedAsset {
  std::string_view path;        // the entry that answered
  std::string_view bytes;       // decompressed; lives as long as the process
  std::string_view media_type;
  bool is_html = false;
};

// Tries the path, the path + ".html", the path + "/index.html", then
// "/index.html". A query or fragment in `request_path` is ignored.
ServedAsset lookup_asset(std::string_view request_path);

// The page-side shell script, decompressed.
std::string_view shell_script_source();

// The policy: the fixed directives, with every script hash appended to
// script-src.
const std::string& content_security_policy();

// Media type by file extension (".wasm" is "application/wasm").
std::string_view media_type_for(std::string_view path);

}  // namespace velto::desktop
