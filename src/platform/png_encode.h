// PNG encoding in memory (libpng), no temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/x11_capture.h"

namespace velto::platform {

// The PNG file bytes of an 8-bit RGB image.
core::Result<std::string> encode_png_rgb(const RgbImage& image);
// The PNG file bytes (colour type 6) of 8-bit RGBA pixels, rows without padding.
core::Result<std::string> encode_png_rgba(const uint8_t* pixels, uint32_t width, uint32_t height);
// The PNG file bytes of an 8-bit grey image: width * height bytes, rows top
// to bottom.
core::Result<std::string> encode_png_grey(int width, int height, const std::string& pixels);

}  // namespace velto::platform
