// The "character.json" marker of a character set folder: which LoRA file
// (name, size in bytes, modification seconds since 1970) the set's photos
// belong to. Written compactly as {"lora":…,"bytes":…,"modified":…}; read
// from that object form (the three keys once each, others ignored) or the
// array of the three values. A blank marker (empty name, zeros) matches no
// LoRA. Blocking file work; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::files {

struct Marker {
  std::string lora;
  uint64_t bytes = 0;
  uint64_t modified = 0;
};

struct SizeAndModified {
  uint64_t size = 0;
  uint64_t modified = 0;  // whole seconds since 1970
};

inline constexpr std::string_view kMarkerFileName = "character.json";

// Size and modification seconds, links followed; nothing when the metadata
// cannot be read or the time lies before 1970.
std::optional<SizeAndModified> file_size_and_modified(const std::filesystem::path& path);

std::optional<Marker> parse_marker(std::string_view text);
std::string marker_json(const Marker& marker);

// Writes `marker` atomically over set_folder/"character.json" when the folder
// exists; failures are ignored and no folder is created.
void write_marker(const std::filesystem::path& set_folder, const Marker& marker);
// The marker of the LoRA file just placed; nothing written when its facts
// cannot be read.
void write_character_marker(const std::filesystem::path& set_folder, const std::filesystem::path& lora);

}  // namespace velto::files
