// Read-aloud through an OpenAI-style speech endpoint the user names:
// `synthesize_external`. One POST per call, no credentials, no redirect
// followed, a total time limit over the whole exchange. Blocking.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::voice {

core::Result<nlohmann::json> synthesize_external(std::string_view text, std::string_view url,
                                                 const std::optional<std::string>& voice,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace velto::voice
