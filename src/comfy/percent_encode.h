// percent_encode: every byte other than ASCII letters, digits, "-", ".", "_"
// and "~" as "%XX" (upper-case hex), for a query value. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velto::comfy {

std::string percent_encode(std::string_view text);

}  // namespace velto::comfy
