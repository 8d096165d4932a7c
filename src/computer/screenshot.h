// computer_screen: one screenshot of one display for the running session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "computer/computer_error.h"
#include "computer/computer_state.h"
#include "computer/screen_image.h"

namespace velto::computer {

// The caller's choices for one screenshot; take_screenshot fills in the unset ones.
struct ScreenOptions {
  std::optional<uint32_t> monitor_id;
  // The limit for the longer side in pixels, clamped to 320..3840.
  std::optional<uint32_t> max_edge;
  // Used for JPEG only; 80 when unset.
  std::optional<uint8_t> quality;
  bool no_image = false;
  ImageFormat format = ImageFormat::kJpeg;
};

// Takes the session lock itself and holds it until it returns.
Refusable<nlohmann::json> take_screenshot(ComputerState& state, SurfaceState& surface,
                                          const std::string& session_id, const ScreenOptions& options);

}  // namespace velto::computer
