// A screenshot's picture work stays near the cost of encoding the frame:
//   1. a captured 2560 x 1440 RGBA frame (with two hidden areas) through
//      masking, triangle resampling to 1568 px, JPEG encoding, the look value
//      and base64 takes at most 3x the time libjpeg-turbo needs to encode the
//      same frame at full size (same run, medians; on the clock, and in
//      processor time, which a loaded machine disturbs less);
//   2. the peak resident memory of that work stays under three frames' worth.
// Prints the figures and exits non-zero when a target is missed.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "computer/screen_image.h"
#include "core/base64_text.h"
#include "platform/jpeg_encode.h"
#include "../bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using velto::platform::RgbaImage;

constexpr uint32_t kWidth = 2560;
constexpr uint32_t kHeight = 1440;

// A desktop-like frame: flat panels, text-like noise in some of them.
RgbaImage captured_frame() {
  RgbaImage image{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
  std::mt19937 random(7);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const size_t i = (size_t{y} * kWidth + x) * 4;
      const bool busy = ((x / 320) + (y / 180)) % 3 == 0;
      const uint8_t base = static_cast<uint8_t>(40 + (x / 320) * 20 + (y / 180) * 5);
      const uint8_t noise = busy ? static_cast<uint8_t>(random() % 96) : 0;
      image.pixels[i] = static_cast<uint8_t>(base + noise);
      image.pixels[i + 1] = static_cast<uint8_t>(base / 2 + noise);
      image.pixels[i + 2] = static_cast<uint8_t>(255 - base);
      image.pixels[i + 3] = 255;
    }
  }
  return image;
}

struct Timing {
  double wall_ms = 0;
  double cpu_ms = 0;
};

template <typename Work>
Timing median_ms(Work work) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < 7; ++i) {
    auto start = Clock::now();
    const double cpu_start = velto::bench::process_cpu_seconds();
    work();
    cpu.push_back((velto::bench::process_cpu_seconds() - cpu_start) * 1000);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {velto::bench::median(wall), velto::bench::median(cpu)};
}

// The screenshot's own sequence, from the captured pixels (moved in, so they
// are released once the smaller picture exists) to the reply's text.
size_t screenshot_text(RgbaImage frame) {
  const std::vector<velto::platform::DeskRect> hidden{{100, 100, 800, 600}, {2400, 1300, 400, 400}};
  auto picture = velto::computer::mask_and_scale(std::move(frame), {0, 0, kWidth, kHeight}, hidden, 1568);
  auto encoded = velto::computer::encode_screenshot(picture, velto::computer::ImageFormat::kJpeg, 80);
  if (!encoded) std::abort();
  const std::string look = velto::computer::compute_look(picture);
  return velto::files::encode_base64(*encoded).size() + look.size();
}

}  // namespace

int main() {
  const RgbaImage frame = captured_frame();
  // Memory first, before the timing rounds leave freed blocks resident: one
  // frame is held by the caller, as the capture hands it over.
  const double frame_mib = static_cast<double>(frame.pixels.size()) / (1 << 20);
  RgbaImage handed = frame;
  velto::bench::reset_peak_rss();
  const uint64_t before = velto::bench::peak_resident_bytes();
  screenshot_text(std::move(handed));
  const double growth_mib = static_cast<double>(velto::bench::peak_resident_bytes() - before) / (1 << 20);
  std::printf("peak resident growth %.1f MiB beyond the handed-over frame (%.1f MiB each; target under two more "
              "frames' worth, %.1f MiB)\n",
              growth_mib, frame_mib, 2 * frame_mib);
  const Timing baseline = median_ms([&] {
    auto bytes = velto::platform::encode_jpeg_rgba(frame.pixels.data(), kWidth, kHeight, 80);
    if (!bytes) std::abort();
  });
  const Timing screenshot = median_ms([&] { screenshot_text(frame); });
  const double ratio = screenshot.wall_ms / baseline.wall_ms;
  const double cpu_ratio = screenshot.cpu_ms / baseline.cpu_ms;
  std::printf("2560x1440 frame to base64 JPEG at 1568 px: %.1f ms; libjpeg-turbo, full size: %.1f ms "
              "(ratio %.2f, target at most 3)\n",
              screenshot.wall_ms, baseline.wall_ms, ratio);
  std::printf("in processor time: %.1f ms against %.1f ms (ratio %.2f)\n", screenshot.cpu_ms, baseline.cpu_ms,
              cpu_ratio);

  // Where the time goes, each step on its own.
  const std::vector<velto::platform::DeskRect> none;
  velto::platform::RgbaImage small;
  const double scale_ms = median_ms([&] {
    small = velto::computer::mask_and_scale(frame, {0, 0, kWidth, kHeight}, none, 1568);
  }).cpu_ms;
  const double encode_ms = median_ms([&] {
    if (!velto::computer::encode_screenshot(small, velto::computer::ImageFormat::kJpeg, 80)) std::abort();
  }).cpu_ms;
  const double look_ms = median_ms([&] { velto::computer::compute_look(small); }).cpu_ms;
  std::printf("steps in processor time: copy and resampling %.1f ms, JPEG %.1f ms, look value %.1f ms\n", scale_ms, encode_ms, look_ms);

  const bool ok = ratio <= 3.0 && growth_mib < 2 * frame_mib;
  return ok ? 0 : 1;
}
