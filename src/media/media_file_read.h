// read_media_file: the whole of a generated or staged file as one base64
// string, served only from inside the program's media folders.
//
// The given path is made canonical (links followed; the file must exist) and
// must lie, by whole path components, inside the canonical videos, images or
// music folder (tried in that order; a folder that does not exist yet is
// skipped). Texts:
//   "read_media_file: <given path>: <system wording> (os error N)"  not resolvable
//   "read_media_file: <canonical path>: <error_text>"              not readable
//   "read_media_file: path escapes the allowed media directories: <canonical path>"
// Reads from disk; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::media {

core::Result<nlohmann::json> read_media_file(const std::string& path);

}  // namespace velto::media
