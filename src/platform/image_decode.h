// Decoding a PNG, JPEG or WebP picture held in memory into 8-bit RGBA pixels
// (libpng, libjpeg-turbo, libwebp). The format is recognised from the bytes;
// when they announce none, `format_hint` ("png", "jpg", "jpeg", "webp")
// decides. Pictures above kMaxDecodedPixels are refused rather than
// allocated. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::platform {

inline constexpr uint64_t kMaxDecodedPixels = 100'000'000;

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// "png", "jpeg", "webp" or "" for bytes of no known picture format.
std::string picture_format_of(std::string_view bytes);

core::Result<RgbaImage> decode_picture(std::string_view bytes, std::string_view format_hint);

}  // namespace velto::platform
