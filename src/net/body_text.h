// Decoding answer bodies to text: the charset named by the Content-Type
// header (glibc iconv), UTF-8 when none is named or the name is unknown;
// bytes that do not decode become U+FFFD, so decoding never fails.
// Labels browsers treat as windows-1252 (latin1, iso-8859-1, us-ascii...) are
// read as windows-1252. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::backends {

// The "charset" parameter of a Content-Type value, lower-cased, unquoted.
std::optional<std::string> charset_of(std::string_view content_type);

std::string decode_body_text(std::string_view bytes, const std::optional<std::string>& content_type);

// The iconv name of a WHATWG Encoding Standard label (trimmed, any case), or
// nothing for a label the standard does not know.
std::optional<std::string> whatwg_encoding(std::string_view label);

// A page as a browser decodes it: a byte-order mark wins (and is dropped),
// else the charset of the Content-Type by the WHATWG label table, else (no
// charset, an unknown label) UTF-8; undecodable bytes become U+FFFD.
std::string decode_page_text(std::string_view bytes, std::string_view content_type);

}  // namespace velto::backends
