#include "computer/grid.h"

#include <algorithm>
#include <limits>

namespace velto::computer {

int32_t saturating_add(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

core::Result<DeskPoint> grid_to_pixel(const DeskRect& display, uint32_t x, uint32_t y) {
  if (x > 1000 || y > 1000 || display.width < 1 || display.height < 1) {
    return core::fail(core::ErrorKind::kInvalidArgument,
                      "Coordinates must be between 0 and 1000 on both axes.");
  }
  const uint64_t dx = (uint64_t{x} * static_cast<uint64_t>(display.width - 1) + 500) / 1000;
  const uint64_t dy = (uint64_t{y} * static_cast<uint64_t>(display.height - 1) + 500) / 1000;
  return DeskPoint{static_cast<int32_t>(display.x + static_cast<int64_t>(dx)),
                   static_cast<int32_t>(display.y + static_cast<int64_t>(dy))};
}

namespace {

uint32_t axis_to_grid(int64_t offset, int64_t length) {
  if (length == 1) return 0;
  const int64_t clamped = std::clamp<int64_t>(offset, 0, length - 1);
  return static_cast<uint32_t>((clamped * 1000 + (length - 1) / 2) / (length - 1));
}

}  // namespace

std::optional<GridPoint> pixel_to_grid(const DeskRect& display, int32_t px, int32_t py) {
  if (display.width < 1 || display.height < 1) return std::nullopt;
  return GridPoint{axis_to_grid(int64_t{px} - display.x, display.width),
                   axis_to_grid(int64_t{py} - display.y, display.height)};
}

std::optional<std::array<uint32_t, 4>> rect_to_grid(const DeskRect& display, const DeskRect& rect) {
  auto clipped = rect_intersection(display, rect);
  if (!clipped) return std::nullopt;
  auto top_left = pixel_to_grid(display, clipped->x, clipped->y);
  auto bottom_right =
      pixel_to_grid(display, clipped->x + clipped->width - 1, clipped->y + clipped->height - 1);
  if (!top_left || !bottom_right) return std::nullopt;
  return std::array<uint32_t, 4>{top_left->x, top_left->y, bottom_right->x, bottom_right->y};
}

std::optional<DeskRect> rect_intersection(const DeskRect& a, const DeskRect& b) {
  const int32_t left = std::max(a.x, b.x);
  const int32_t top = std::max(a.y, b.y);
  const int32_t right = std::min(saturating_add(a.x, a.width), saturating_add(b.x, b.width));
  const int32_t bottom = std::min(saturating_add(a.y, a.height), saturating_add(b.y, b.height));
  if (right <= left || bottom <= top) return std::nullopt;
  return DeskRect{left, top, right - left, bottom - top};
}

std::vector<DeskRect> rect_difference(const DeskRect& rect, const std::vector<DeskRect>& occluders) {
  std::vector<DeskRect> pieces;
  if (rect.width > 0 && rect.height > 0) pieces.push_back(rect);
  for (const auto& occluder : occluders) {
    std::vector<DeskRect> next;
    for (const auto& piece : pieces) {
      auto cut = rect_intersection(piece, occluder);
      if (!cut) {
        next.push_back(piece);
        continue;
      }
      const int32_t piece_bottom = saturating_add(piece.y, piece.height);
      const int32_t piece_right = saturating_add(piece.x, piece.width);
      const int32_t cut_bottom = cut->y + cut->height;
      const int32_t cut_right = cut->x + cut->width;
      if (piece.y < cut->y) next.push_back({piece.x, piece.y, piece.width, cut->y - piece.y});
      if (piece_bottom > cut_bottom) next.push_back({piece.x, cut_bottom, piece.width, piece_bottom - cut_bottom});
      if (piece.x < cut->x) next.push_back({piece.x, cut->y, cut->x - piece.x, cut->height});
      if (piece_right > cut_right) next.push_back({cut_right, cut->y, piece_right - cut_right, cut->height});
    }
    pieces = std::move(next);
  }
  return pieces;
}

}  // namespace velto::computer
