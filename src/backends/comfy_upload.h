// Uploading a media file to a ComfyUI server ("<base>/upload/image") as a
// multipart form: part "image" (the bytes, the file name, the content type or
// "image/png") and part "overwrite" = "true". The URL must pass the proxy
// allow-list (checked first, before the empty-file check), and the upload
// follows at most two redirects, each judged against the same allow-list
// snapshot. A 2xx answer is the body text; any other status answers
// "HTTP <status>: <body trimmed>".
//
// Blocks its thread (run it on the blocking pool); thread-safe.
#pragma once

#include "backends/members.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace velto::backends {

struct UploadArgs {
  std::string url;
  std::string filename;
  std::optional<std::string> content_type;
  std::vector<uint8_t> file_bytes;
};

// True for "type/subtype" made of HTTP token characters, optionally followed
// by ";name=value" parameters (value a token or a quoted string).
bool is_valid_mime_type(std::string_view text);

// The multipart body for `boundary`.
std::string upload_form(std::string_view boundary, std::string_view filename, std::string_view content_type,
                        const std::vector<uint8_t>& bytes);

core::Result<std::string> comfy_upload_image(backends::BackendsMembers state, const UploadArgs& args);

}  // namespace velto::backends
