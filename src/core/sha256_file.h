// Digests of files and the comparison of digest texts.
//
//   sha256_file                64 lower-case hex digits, read 1 MiB at a time
//   sha256_hex_equal           both texts normalised by
//                              strip_whitespace_lowercase; an empty one never
//                              matches
//   strip_whitespace_lowercase drops Unicode white space, lower-cases the rest
//
// Blocking; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::core {

std::string strip_whitespace_lowercase(std::string_view text);
bool sha256_hex_equal(std::string_view a, std::string_view b);
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace velto::core
