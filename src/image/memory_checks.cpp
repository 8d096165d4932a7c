/*
 * Estimates the memory a run needs and returns a refusal text when it exceeds a share of the
 * machine's memory, or nothing when the run may start. Limits are tested on unrounded figures in
 * the edit and upscale checks; rounding there serves only the text.
 */
#include "image/memory_checks.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "core/fs_utils.h"

namespace velto::image {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// A figure shown in a text: rounded by the caller, then held to 0 … 2^32 − 1.
uint64_t shown(double value) {
  // Written as a negation so that NaN also ends up as 0; casting NaN to an integer is undefined.
  if (!(value > 0)) return 0;
  return static_cast<uint64_t>(std::min(value, 4294967295.0));
}

double edit_need(uint32_t pictures, double side_factor, double base) {
  return pictures * 2.23 * side_factor * side_factor + base;
}

}  // namespace

std::optional<std::string> model_memory_check(std::string_view name, uint32_t min_ram_gb, uint64_t memory_bytes) {
  if (memory_bytes == 0) return std::nullopt;
  // Rounded before comparing, so a machine reporting 15.6 GiB still meets a minimum of 16.
  const uint64_t have = shown(std::round(static_cast<double>(memory_bytes) / kGiB));
  if (have >= min_ram_gb) return std::nullopt;
  return fmt::format(
      "{} needs a Mac with {} GB of memory and this Mac has {} GB. Loading it would fill the memory until the "
      "system freezes, so it was not started. Pick a model that fits {} GB.",
      name, min_ram_gb, have, have);
}

std::optional<std::string> edit_memory_check(uint32_t pictures, uint32_t side_px, double model_size_gb,
                                             uint64_t memory_bytes) {
  if (memory_bytes == 0 || pictures < 2) return std::nullopt;
  const double memory_gb = static_cast<double>(memory_bytes) / kGiB;
  const double budget = 0.6 * memory_gb;
  const double side_factor = side_px / 1024.0;
  const double base = std::max(model_size_gb - 10.6, 0.0) + 8.25;
  const double need = edit_need(pictures, side_factor, base);
  if (need <= budget) return std::nullopt;
  std::string advice = "Edit the picture without references.";
  // Looks for the largest count that fits. With 32 GB, side 1024 and base 8.25 the budget is 19.2:
  // 6 pictures need 21.63, 5 need 19.4 and 4 need 17.17, so the advice says 4.
  for (uint32_t n = pictures - 1; n >= 2; --n) {
    if (edit_need(n, side_factor, base) <= budget) {
      advice = fmt::format("Use at most {} pictures, the one you edit included.", n);
      break;
    }
  }
  return fmt::format(
      "An edit with {} pictures needs about {} GB of memory and this Mac has {} GB. It was not started, so the "
      "system does not freeze. {}",
      pictures, shown(std::ceil(need)), shown(std::round(memory_gb)), advice);
}

std::optional<std::string> upscale_memory_check(uint32_t width, uint32_t height, uint32_t scale,
                                                uint64_t memory_bytes) {
  if (memory_bytes == 0) return std::nullopt;
  const double memory_gb = static_cast<double>(memory_bytes) / kGiB;
  // The cast makes the product a double, as 32-bit integers could overflow. 8000 × 6000 gives 48 ×
  // 0.854 + 7.75 = 48.74, above the 44.8 allowed on 64 GB.
  const double need = static_cast<double>(width) * height / 1000000.0 * 0.854 + 7.75;
  if (need <= 0.7 * memory_gb) return std::nullopt;
  const std::string_view advice = scale <= 2 ? "Enhance a smaller picture." : "Pick 2x, or enhance a smaller picture.";
  return fmt::format(
      "Enhancing to {}x{} needs about {} GB of memory and this Mac has {} GB. It was not started, so the system "
      "does not freeze. {}",
      width, height, shown(std::ceil(need)), shown(std::round(memory_gb)), advice);
}

uint64_t machine_memory_bytes() {
  // Initialised on the first call, once even with several threads; an unknown 0 is kept too.
  static const uint64_t bytes = core::total_ram_bytes();
  return bytes;
}

}  // namespace velto::image
