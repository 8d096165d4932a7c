// The total size a Content-Range value states ("bytes 0-0/123" -> 123, an
// optional "+" allowed); nothing for "*", for text that is not visible ASCII
// or tabs, or for anything that is not a decimal number. Also where a ranged
// answer starts ("bytes 100-199/200" -> 100). Pure; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::files {

std::optional<uint64_t> content_range_total(std::string_view value);
std::optional<uint64_t> content_range_start(std::string_view value);

}  // namespace velto::files
