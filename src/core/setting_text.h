// The bound on settings that hold a host, a path or a name. A value over it
// is refused before anything is changed or saved: no real host or folder
// comes near it, and an unbounded one would be copied into memory, logs and
// config.json on every save. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::core {

inline constexpr std::size_t kMaxSettingTextBytes = 4096;

// "{what} is longer than 4096 bytes, so it was not saved." for a value over
// the bound; nothing otherwise.
inline std::optional<std::string> setting_text_too_long(std::string_view what, std::string_view value) {
  if (value.size() <= kMaxSettingTextBytes) return std::nullopt;
  std::string text(what);
  text.append(" is longer than ").append(std::to_string(kMaxSettingTextBytes)).append(" bytes, so it was not saved.");
  return text;
}

}  // namespace velto::core
