#include "computer/screen_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "computer/grid.h"
#include "platform/jpeg_encode.h"
#include "platform/png_encode.h"

namespace velto::computer {
namespace {

// The weights of one axis: `taps` weights for each target index, applied to
// the source indices from `first[j]` on. A shorter span is padded with zero
// weights; since every term is at least 0, adding 0 leaves a sum exactly as
// it was, so the padding changes no result and gives every target the same
// loop.
struct AxisWeights {
  uint32_t taps = 0;
  std::vector<uint32_t> first;
  std::vector<double> weights;  // `taps` per target index
};

AxisWeights axis_weights(uint32_t source, uint32_t target) {
  struct Span {
    uint32_t lo = 0;
    std::vector<double> weights;
  };
  std::vector<Span> spans(target);
  const double ratio = static_cast<double>(source) / target;
  const double support = std::max(ratio, 1.0);
  uint32_t taps = 1;
  for (uint32_t j = 0; j < target; ++j) {
    const double centre = (j + 0.5) * ratio;
    int64_t lo = static_cast<int64_t>(std::floor(centre - support));
    lo = std::clamp<int64_t>(lo, 0, int64_t{source} - 1);
    int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), source);
    hi = std::max<int64_t>(hi, lo + 1);
    std::vector<double>& weights = spans[j].weights;
    double sum = 0;
    for (int64_t i = lo; i < hi; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs((static_cast<double>(i) - (centre - 0.5)) / support));
      weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (double& w : weights) w /= sum;
    }
    spans[j].lo = static_cast<uint32_t>(lo);
    taps = std::max<uint32_t>(taps, static_cast<uint32_t>(weights.size()));
  }
  // A span never holds more indices than the source has, so a window of
  // `taps` indices ending where the span ends (or starting at 0) fits.
  AxisWeights out;
  out.taps = taps;
  out.first.resize(target);
  out.weights.assign(static_cast<size_t>(target) * taps, 0.0);
  for (uint32_t j = 0; j < target; ++j) {
    const Span& span = spans[j];
    const uint32_t end = span.lo + static_cast<uint32_t>(span.weights.size());
    const uint32_t first = end >= taps ? end - taps : 0;
    out.first[j] = first;
    std::copy(span.weights.begin(), span.weights.end(), out.weights.begin() + size_t{j} * taps + (span.lo - first));
  }
  return out;
}

// Four doubles, one pixel's channels; GCC's vector extension, so that the
// sums below are vectorised on any target without changing their order.
using Lanes = double __attribute__((vector_size(32)));
using LaneBytes = uint8_t __attribute__((vector_size(4)));
using LaneInts = int32_t __attribute__((vector_size(16)));

}  // namespace

uint32_t scaled_length(uint32_t length, double factor) {
  const double value = std::round(length * factor);
  const double clamped = std::clamp(value, 0.0, 4294967295.0);
  return std::max<uint32_t>(1, static_cast<uint32_t>(clamped));
}

// Cloned for AVX2 (without FMA, so every product is rounded before it is
// added, as in the plain build): the same sums in the same order, faster.
__attribute__((target_clones("avx2", "default")))
platform::RgbaImage resample_triangle(const platform::RgbaImage& image, uint32_t width, uint32_t height) {
  const AxisWeights vertical = axis_weights(image.height, height);
  const AxisWeights horizontal = axis_weights(image.width, width);
  platform::RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  // One target row at a time: the column pass into one row of doubles, then
  // the row pass, rounded at the end. Each sum starts at 0 and adds its
  // products in source order, as a whole intermediate picture would.
  const size_t row_length = static_cast<size_t>(image.width) * 4;
  std::vector<double> middle(row_length);
  double* row_sum = middle.data();
  const uint8_t* pixels = image.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    const double* column_weights = vertical.weights.data() + size_t{y} * vertical.taps;
    bool started = false;
    for (uint32_t k = 0; k < vertical.taps; ++k) {
      const double w = column_weights[k];
      if (w == 0) continue;  // adds nothing; the first product then starts the sum, as 0 + p would
      const uint8_t* in_row = pixels + static_cast<size_t>(vertical.first[y] + k) * row_length;
      if (started) {
        for (size_t i = 0; i < row_length; i += 4) {
          LaneBytes bytes;
          std::memcpy(&bytes, in_row + i, sizeof bytes);
          Lanes sum;
          std::memcpy(&sum, row_sum + i, sizeof sum);
          sum += w * __builtin_convertvector(__builtin_convertvector(bytes, LaneInts), Lanes);
          std::memcpy(row_sum + i, &sum, sizeof sum);
        }
      } else {
        for (size_t i = 0; i < row_length; i += 4) {
          LaneBytes bytes;
          std::memcpy(&bytes, in_row + i, sizeof bytes);
          const Lanes product = w * __builtin_convertvector(__builtin_convertvector(bytes, LaneInts), Lanes);
          std::memcpy(row_sum + i, &product, sizeof product);
        }
        started = true;
      }
    }
    if (!started) std::fill(row_sum, row_sum + row_length, 0.0);

    uint8_t* out_row = out.pixels.data() + static_cast<size_t>(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const double* weights = horizontal.weights.data() + size_t{x} * horizontal.taps;
      const double* base = row_sum + static_cast<size_t>(horizontal.first[x]) * 4;
      Lanes sum = {0, 0, 0, 0};
      for (uint32_t k = 0; k < horizontal.taps; ++k) {
        Lanes channels;
        std::memcpy(&channels, base + size_t{k} * 4, sizeof channels);
        sum += weights[k] * channels;
      }
      // Half away from zero for sums that are never negative: floor(sum + 0.5).
      const LaneInts rounded = __builtin_convertvector(sum + 0.5, LaneInts);
      for (int c = 0; c < 4; ++c) out_row[x * 4 + c] = static_cast<uint8_t>(std::min(rounded[c], 255));
    }
  }
  return out;
}

platform::RgbaImage mask_and_scale(platform::RgbaImage image, const platform::DeskRect& display,
                                   const std::vector<platform::DeskRect>& hidden, uint32_t max_edge) {
  const double iw = image.width;
  const double ih = image.height;
  if (image.width > 0 && image.height > 0 && display.width > 0 && display.height > 0) {
    for (const auto& area : hidden) {
      auto visible = rect_intersection(area, display);
      if (!visible) continue;
      const auto span = [](int32_t start, int32_t length, int32_t origin, double image_len, int32_t display_len,
                           int64_t& lo, int64_t& hi) {
        lo = static_cast<int64_t>(std::floor((double(start) - origin) * image_len / display_len)) - 1;
        lo = std::max<int64_t>(lo, 0);
        const int32_t end = saturating_add(start, length);
        hi = static_cast<int64_t>(std::ceil((double(end) - origin) * image_len / display_len)) + 1;
        hi = std::min<int64_t>(hi, static_cast<int64_t>(image_len));
      };
      int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
      span(visible->x, visible->width, display.x, iw, display.width, x0, x1);
      span(visible->y, visible->height, display.y, ih, display.height, y0, y1);
      for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = &image.pixels[static_cast<size_t>(y) * image.width * 4];
        for (int64_t x = x0; x < x1; ++x) {
          row[x * 4] = 0;
          row[x * 4 + 1] = 0;
          row[x * 4 + 2] = 0;
          row[x * 4 + 3] = 255;
        }
      }
    }
  }
  const uint32_t longer = std::max(image.width, image.height);
  if (max_edge < longer) {
    const double factor = static_cast<double>(max_edge) / longer;
    return resample_triangle(image, scaled_length(image.width, factor), scaled_length(image.height, factor));
  }
  return image;
}

core::Result<std::string> encode_screenshot(const platform::RgbaImage& image, ImageFormat format, int quality) {
  auto encoded = format == ImageFormat::kPng
                     ? platform::encode_png_rgba(image.pixels.data(), image.width, image.height)
                     : platform::encode_jpeg_rgba(image.pixels.data(), image.width, image.height,
                                                  std::clamp(quality, 30, 95));
  if (!encoded) return core::fail(core::ErrorKind::kIo, "The screenshot could not be encoded.");
  return encoded;
}

std::string compute_look(const platform::RgbaImage& image) {
  constexpr int kColumns = 32;
  constexpr int kRows = 18;
  uint64_t sums[kColumns * kRows] = {};
  uint64_t counts[kColumns * kRows] = {};
  uint64_t hash = 0xcbf29ce484222325ULL;
  const uint64_t w = std::max<uint32_t>(image.width, 1);
  const uint64_t h = std::max<uint32_t>(image.height, 1);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = &image.pixels[static_cast<size_t>(y) * image.width * 4];
    const uint64_t cell_row = uint64_t{y} * kRows / h;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t r = row[x * 4];
      const uint8_t g = row[x * 4 + 1];
      const uint8_t b = row[x * 4 + 2];
      for (uint8_t byte : {r, g, b}) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
      }
      const uint64_t cell = uint64_t{x} * kColumns / w + kColumns * cell_row;
      sums[cell] += (uint64_t{r} * 299 + uint64_t{g} * 587 + uint64_t{b} * 114) / 1000;
      counts[cell] += 1;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kColumns * kRows + 17);
  for (int cell = 0; cell < kColumns * kRows; ++cell) {
    if (counts[cell] == 0) {
      out.push_back('0');
      continue;
    }
    const uint64_t mean = sums[cell] / counts[cell];
    out.push_back(kHex[std::min<uint64_t>(mean / 16, 15)]);
  }
  out.push_back(':');
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(hash >> shift) & 0xF]);
  return out;
}

}  // namespace velto::computer
