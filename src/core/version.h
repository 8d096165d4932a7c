#pragma once

namespace velto::core {

inline constexpr const char* kVersion = "3.0.11";

}  // namespace velto::core
