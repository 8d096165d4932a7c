// The check of an expected SHA-256 argument: Unicode white space trimmed from
// both ends, then exactly 64 ASCII hexadecimal digits, answered in lower case;
// otherwise "Expected sha256 must be 64 hex characters, got N character(s)",
// N counting the characters (not bytes) of the trimmed text. Pure; no state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::files {

core::Result<std::string> parse_expected_sha256(std::string_view text);

}  // namespace velto::files
