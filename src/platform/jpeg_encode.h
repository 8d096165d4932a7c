// Baseline JFIF JPEG encoding in memory (libjpeg-turbo), 4:4:4.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace velto::platform {

// The JPEG bytes of 8-bit RGBA pixels (alpha dropped). `quality` is used as
// given (1..100): the standard tables scaled the usual way, baseline forced.
core::Result<std::string> encode_jpeg_rgba(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           int quality);

}  // namespace velto::platform
