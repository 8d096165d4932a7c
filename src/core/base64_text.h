// Standard Base64 (with padding) to bytes and to UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::files {

// Strict standard-alphabet decoding; the error text describes the first fault.
core::Result<std::string> decode_base64(std::string_view encoded);

// Standard alphabet with padding.
std::string encode_base64(std::string_view bytes);

// Trims `value`, decodes it and checks that the bytes are UTF-8 text. Fails
// with "the <label> is not valid base64: <decoder text>" or
// "the <label> is not valid text".
core::Result<std::string> decode_base64_text(std::string_view label, std::string_view value);

}  // namespace velto::files
