// The pure rules of a video job: its arguments, size, steps, frame counts,
// the voice length read from ffmpeg's banner, the transformer measure and
// the low-memory rule, and the output line rules with a driven clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "media/ltx2_command.h"
#include "media/video_fixture.h"
#include "media/video_job_args.h"
#include "media/video_output.h"
#include "support/temp_env.h"

namespace velto::media {
namespace {

using nlohmann::json;
using test::video_row;

std::string text_of(const auto& result) { return result ? std::string("ok") : result.error().message; }

TEST(VideoJobArgs, ReadsObjectsAndArraysAndNamesTheFieldAtFault) {
  auto full = read_video_generate_args(json::array({"wan21-t2v-1.3b", "a cat", 2.5, 24, nullptr, -3, "blur",
                                                    json::array({json::array({"a.safetensors", 0.5})}), 480, 320, 30,
                                                    nullptr, nullptr}));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->seconds, 2.5F);
  EXPECT_EQ(full->seed, -3);
  ASSERT_EQ(full->loras.size(), 1u);
  EXPECT_EQ(full->loras[0].strength, 0.5F);
  EXPECT_FALSE(full->init_image);

  const std::pair<json, std::string> refusals[] = {
      {json::object({{"prompt", "x"}}), "missing field `id`"},
      {json::object({{"id", "x"}}), "missing field `prompt`"},
      {json::array({"x"}), "invalid length 1, expected struct GenerateArgs with 13 elements"},
      {json::object({{"id", "x"}, {"prompt", "y"}, {"loras", nullptr}}), "invalid type: null, expected a sequence"},
      {json::object({{"id", "x"}, {"prompt", "y"}, {"width", -1}}), "invalid value: integer `-1`, expected u32"},
      {json::object({{"id", 5}, {"prompt", "y"}}), "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [args, reason] : refusals) {
    auto read = read_video_generate_args(args);
    ASSERT_FALSE(read) << args.dump();
    EXPECT_EQ(read.error(), reason) << args.dump();
  }
  // Nulls are absent; unknown keys are ignored.
  auto plain = read_video_generate_args({{"id", "x"}, {"prompt", "y"}, {"seconds", nullptr}, {"other", 1}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->seconds);
}

TEST(VideoJobRules, FrameCountsFollowTheFamily) {
  struct Case {
    const char* id;
    std::optional<float> seconds;
    uint32_t frames;
  };
  const Case cases[] = {
      {"ltx-2.3-q4", 5.0F, 113},     {"wan21-t2v-1.3b", 5.0F, 77}, {"ltx-2-distilled", 5.0F, 120},
      {"wan21-t2v-1.3b", 0.0F, 5},   {"ltx-2.3-q4", -2.0F, 9},     {"ltx-2-distilled", 0.0F, 1},
      {"ltx-2.3-q4", std::nullopt, 49},
      {"ltx-2-distilled", std::numeric_limits<float>::quiet_NaN(), 1},
      {"ltx-2-distilled", 1e30F, std::numeric_limits<uint32_t>::max()},
  };
  for (const Case& c : cases) {
    const VideoModel& row = video_row(c.id);
    EXPECT_EQ(snap_frame_count(row, base_frame_count(row, c.seconds)), c.frames) << c.id;
  }
}

TEST(VideoJobRules, SizesAndSteps) {
  const VideoModel& ltx = video_row("ltx-2.3-q4");  // grid 64, 768 x 512
  const VideoModel& wan = video_row("wan21-t2v-1.3b");
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(*resolve_video_size(ltx, std::nullopt, std::nullopt), (Size{768, 512}));
  EXPECT_EQ(*resolve_video_size(ltx, 512, 512), (Size{512, 512}));
  EXPECT_EQ(text_of(resolve_video_size(ltx, 512, std::nullopt)),
            "Pass both width and height, or neither for the model's own size.");
  EXPECT_EQ(text_of(resolve_video_size(ltx, 500, 512)),
            "LTX-2.3 Distilled 4-bit takes sizes in steps of 64 px, and 500 x 512 is not one.");
  EXPECT_EQ(text_of(resolve_video_size(ltx, 192, 512)),
            "A side of a video on a Mac is 256 to 1280 px, and 192 x 512 is outside that.");
  EXPECT_EQ(text_of(resolve_video_size(ltx, 1280, 1280)),
            "1280 x 1280 is larger than 768 x 512, the size LTX-2.3 Distilled 4-bit runs at. Pick a smaller size.");

  EXPECT_EQ(*check_video_steps(wan, 60), std::optional<uint32_t>(60));
  EXPECT_EQ(*check_video_steps(ltx, std::nullopt), std::nullopt);
  for (uint32_t steps : {0u, 61u}) {
    EXPECT_EQ(text_of(check_video_steps(wan, steps)),
              "Wan 2.1 T2V 1.3B takes 1 to 60 steps, not " + std::to_string(steps) + ".");
  }
  EXPECT_EQ(text_of(check_video_steps(ltx, 30)), "LTX-2.3 Distilled 4-bit runs its own steps on a Mac, and takes no step count.");
}

TEST(VideoJobRules, TalkingFramesFromTheVoice) {
  EXPECT_EQ(talking_frame_count(3.27, std::nullopt), 73u);
  EXPECT_EQ(talking_frame_count(3.27, 2.0F), 41u);
  EXPECT_EQ(talking_frame_count(3.27, 0.0F), 73u);  // no length asked: the voice's
  EXPECT_EQ(talking_frame_count(0.45, std::nullopt), std::nullopt);
  EXPECT_EQ(talking_frame_count(0.48, std::nullopt), 9u);
  EXPECT_EQ(talking_frame_count(20.0, std::nullopt), 241u);
  EXPECT_EQ(talking_frame_count(std::nan(""), std::nullopt), std::nullopt);

  EXPECT_EQ(parse_ffmpeg_duration("  Duration: 00:01:02.50, start: 0.000000, bitrate: 1411 kb/s"), 62.5);
  EXPECT_EQ(parse_ffmpeg_duration("Duration: 01:00:00.00"), 3600.0);
  for (const char* banner : {"Duration: N/A, start: 0", "no length here", "Duration: 00:03.2,", "Duration: 00:00:00.00"}) {
    EXPECT_EQ(parse_ffmpeg_duration(banner), std::nullopt) << banner;
  }
}

TEST(VideoJobRules, TransformerMeasureAndLowMemory) {
  test::TempEnv env;
  const auto weights = env.root() / "weights";
  EXPECT_EQ(ltx2_transformer_bytes(weights), 0u);
  test::write_bytes(weights / "transformer-distilled.safetensors", std::string(3, 'x'));
  EXPECT_EQ(ltx2_transformer_bytes(weights), 3u);
  test::write_bytes(weights / "transformer-distilled-1.0.safetensors", std::string(10, 'x'));
  test::write_bytes(weights / "transformer-distilled-1.1.safetensors", std::string(11, 'x'));
  EXPECT_EQ(ltx2_transformer_bytes(weights), 11u);
  test::write_bytes(weights / "transformer.safetensors", std::string(7, 'x'));
  EXPECT_EQ(ltx2_transformer_bytes(weights), 7u);

  const uint64_t mac_32 = 32ULL << 30;
  EXPECT_TRUE(ltx2_low_memory(22'000'000'000ULL, mac_32));
  EXPECT_FALSE(ltx2_low_memory(21'000'000'000ULL, mac_32));
  EXPECT_TRUE(ltx2_low_memory(0, mac_32));
  EXPECT_TRUE(ltx2_low_memory(1, 0));
}

// The output rules of one pipe against a clock the test moves.
struct OutputLines : ::testing::Test {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> logged;
  VideoOutputLines lines{[this] { return now; }, [this](std::string_view raw) { logged.emplace_back(raw); }};
};

TEST_F(OutputLines, CarriageReturnSegmentsAreThrottledAndLinesKept) {
  lines.feed("A\rB\rC\r\n");
  EXPECT_EQ(logged, (std::vector<std::string>{"C"}));
  logged.clear();
  lines.feed("A\rB\rD\n");
  EXPECT_EQ(logged, (std::vector<std::string>{"D"}));
  logged.clear();
  lines.feed("\n\n");
  EXPECT_EQ(logged, (std::vector<std::string>{"", ""}));
  logged.clear();
  now += std::chrono::seconds(5);
  lines.feed("E\rF\r");
  EXPECT_EQ(logged, (std::vector<std::string>{"E"}));  // logged at once: 5 s since the start
  lines.feed("\r\rtail");
  lines.finish();
  EXPECT_EQ(logged, (std::vector<std::string>{"E", "F", "tail"}));
}

TEST_F(OutputLines, LongLinesAreCut) {
  lines.feed(std::string(20000, 'x') + "\n");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].size(), kVideoLineBytes);
}

}  // namespace
}  // namespace velto::media
