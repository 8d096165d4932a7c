// The photos a character set shows next to its LoRA in the interface's
// lists: the set folder is found from the LoRA's file name, tied to that
// LoRA by its "character.json" marker (or, without one, by the trainer's
// "out" folder holding the same file name), and up to three of the largest
// photos in its "img" folder are re-encoded as JPEGs of at most 1024 pixels
// a side (or sent raw, up to 8 MiB, when they cannot be decoded). Blocking
// file work for the blocking pool; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/image_decode.h"

namespace velto::files {

inline constexpr uint32_t kMaxPhotoSide = 1024;
inline constexpr uint64_t kMaxRawPhotoBytes = 8ULL * 1024 * 1024;

struct CharacterPhoto {
  std::string name;
  std::string mime;
  std::string base64;
};

// The picture scaled to fit kMaxPhotoSide × kMaxPhotoSide (aspect kept, each
// side rounded, at least 1), every source pixel averaged into exactly one
// target pixel; a picture that fits is returned unchanged.
platform::RgbaImage fit_photo(const platform::RgbaImage& image);

// The photo re-encoded (stem + ".jpg", quality 90, 4:4:4), or its raw bytes
// when it cannot be decoded, or nothing.
std::optional<CharacterPhoto> encode_character_photo(const std::filesystem::path& photo);
// encode_character_photo for bytes already read (`file_name` gives the stem
// and the extension; `size` the file's size for the raw fallback).
std::optional<CharacterPhoto> encode_character_photo_bytes(const std::string& file_name, const std::string& bytes);

// The lookup of `file` (a LoRA file name or a path ending in one) in the
// trainer's "train" folder; {"count", "photos"}.
nlohmann::json list_character_photos(const std::filesystem::path& train_dir,
                                     const std::optional<std::filesystem::path>& lora_dir, const std::string& file,
                                     uint32_t limit, bool count_only);

}  // namespace velto::files
