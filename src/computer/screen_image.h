// The picture work of a screenshot: blackening hidden areas, the triangle
// resampling to the edge limit, encoding, and the look value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/desk_platform.h"

namespace velto::computer {

enum class ImageFormat { kJpeg, kPng };

// Blackens each hidden area (clipped to the display) one pixel beyond its
// edges, then scales the image down so its longer side is at most `max_edge`.
platform::RgbaImage mask_and_scale(platform::RgbaImage image, const platform::DeskRect& display,
                                   const std::vector<platform::DeskRect>& hidden, uint32_t max_edge);

// Separable tent filter: columns to the new height, then rows to the new
// width; weights computed once per axis.
platform::RgbaImage resample_triangle(const platform::RgbaImage& image, uint32_t width, uint32_t height);

// round(length * factor), half away from zero, at least 1.
uint32_t scaled_length(uint32_t length, double factor);

// PNG colour type 6, or baseline JPEG 4:4:4 with the quality clamped to 30..95.
core::Result<std::string> encode_screenshot(const platform::RgbaImage& image, ImageFormat format, int quality);

// 576 hex digits (32 × 18 cells of mean brightness / 16), ":", FNV-1a 64 of R, G, B.
std::string compute_look(const platform::RgbaImage& image);

}  // namespace velto::computer
