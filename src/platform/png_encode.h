// PNG encoding in memory (libpng), no temporary file.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/x11_capture.h"

namespace velto::platform {

// The PNG file bytes of an 8-bit RGB image.
core::Result<std::string> encode_png_rgb(const RgbImage& image);
// The PNG file bytes of an 8-bit grey image: width * height bytes, rows top
// to bottom.
core::Result<std::string> encode_png_grey(int width, int height, const std::string& pixels);

}  // namespace velto::platform
