// The enlargement's output size and its engine command line: the size table
// with the 4096-pixel cap and even sides, the refusals, and an output path
// whose braces the engine would otherwise read as a format pattern.
#include <gtest/gtest.h>

#include "image/upscale_plan.h"

namespace velto::image {
namespace {

TEST(UpscaleTargetSize, ScalesTheShorterSideAndKeepsTheLongerUnder4096) {
  struct Case {
    uint32_t width, height, scale;
    UpscaleSize expected;
  };
  const Case cases[] = {
      {1000, 600, 4, {2400, 4000, 2400}},
      {1000, 600, 2, {1200, 2000, 1200}},
      {3000, 2000, 4, {2730, 4094, 2730}},  // capped: 4096 / 3000 of the shorter side
      {2000, 3000, 4, {2730, 2730, 4094}},
      {32, 4095, 2, {32, 32, 4094}},  // the cap leaves the size; the odd side is made even
      {33, 33, 2, {66, 66, 66}},
      {1001, 701, 2, {1402, 2002, 1402}},
  };
  for (const Case& c : cases) {
    auto size = upscale_target_size(c.width, c.height, c.scale);
    ASSERT_TRUE(size) << c.width << "x" << c.height << ": " << size.error();
    EXPECT_EQ(*size, c.expected) << c.width << "x" << c.height << " at " << c.scale << "x";
  }
}

TEST(UpscaleTargetSize, RefusesOtherScalesAndPicturesOutsideTheLimits) {
  EXPECT_EQ(upscale_target_size(1000, 600, 3).error(), "Enhance enlarges by 2x or 4x, not 3x.");
  EXPECT_EQ(upscale_target_size(4096, 100, 2).error(),
            "The image is 4096x100 already. Enhance makes pictures up to 4096 pixels on the longest side.");
  EXPECT_EQ(upscale_target_size(31, 500, 2).error(),
            "The image is 31x500. Enhance needs at least 32 pixels on each side.");
  EXPECT_EQ(upscale_target_size(0, 0, 4).error(), "The image is 0x0. Enhance needs at least 32 pixels on each side.");
}

TEST(UpscaleCommandArgs, DoubleEveryBraceOfTheOutputPathOnly) {
  EXPECT_EQ(upscale_command_args(MfluxFamily::kSeedVr2, "/e/{m}", "/s/{a}.png", 2400, 7, "/out/{x}/enhance-1-2.png"),
            (std::vector<std::string>{"-m", "mflux.models.seedvr2.cli.seedvr2_upscale", "--model", "/e/{m}",
                                      "--image-path", "/s/{a}.png", "--resolution", "2400", "--seed", "7",
                                      "--low-ram", "--no-exif", "--output", "/out/{{x}}/enhance-1-2.png"}));
  const auto unseeded = upscale_command_args(MfluxFamily::kSeedVr2, "f", "i", 64, std::nullopt, "o}}{");
  EXPECT_EQ(std::count(unseeded.begin(), unseeded.end(), "--seed"), 0);
  EXPECT_EQ(unseeded.back(), "o}}}}{{");
}

}  // namespace
}  // namespace velto::image
