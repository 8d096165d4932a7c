// The 0 to 1000 grid on a display, and the rectangle arithmetic of
// screenshots (hidden areas, own areas).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "platform/desk_platform.h"

namespace velto::computer {

using platform::DeskPoint;
using platform::DeskRect;

struct GridPoint {
  uint32_t x = 0;
  uint32_t y = 0;
  bool operator==(const GridPoint&) const = default;
};

// Grid point to desktop pixel on the display rectangle; fails with
// "Coordinates must be between 0 and 1000 on both axes." for a coordinate
// above 1000 or a display narrower or lower than one pixel.
core::Result<DeskPoint> grid_to_pixel(const DeskRect& display, uint32_t x, uint32_t y);
// Desktop pixel to grid (clamped to the display); none for an empty display.
std::optional<GridPoint> pixel_to_grid(const DeskRect& display, int32_t px, int32_t py);
// [x1, y1, x2, y2]: the grid corners of the rectangle clipped to the display,
// none when nothing of it lies there.
std::optional<std::array<uint32_t, 4>> rect_to_grid(const DeskRect& display, const DeskRect& rect);

std::optional<DeskRect> rect_intersection(const DeskRect& a, const DeskRect& b);
std::vector<DeskRect> rect_difference(const DeskRect& rect, const std::vector<DeskRect>& occluders);

// a + b, held within the signed 32-bit range.
int32_t saturating_add(int32_t a, int32_t b);

}  // namespace velto::computer
