// Capture of the primary screen from the X server named by DISPLAY.
//
// The primary monitor as XRandR reports it is captured (the whole root window
// when XRandR names no primary output or is missing), with XGetImage. Each call
// opens and closes its own display connection; any thread may call it. Fails
// with a sentence when no X display is available or the capture fails.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace velto::platform {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // width * height * 3 bytes, rows top to bottom, R G B
};

core::Result<RgbImage> capture_primary_screen();

}  // namespace velto::platform
