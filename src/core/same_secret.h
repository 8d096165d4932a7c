// Comparing a presented secret (a token, a per-launch key) with the expected
// one in constant time, so the time taken tells nothing of how many leading
// bytes matched. Only the length may show. An empty secret matches nothing.
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace velto::core {

bool same_secret(std::string_view given, std::string_view secret);

}  // namespace velto::core
