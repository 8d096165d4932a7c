/*
 * Feeds single lines of trainer output to the progress parser and checks what each does to the
 * status record. Lines with the KH-TRAIN prefix and valid JSON report phases, "step/total" after a
 * bar reports training steps, and other lines are kept as logs. The photos_read flag links the two
 * kinds: an encode line sets it, and until then a bar is an ordinary line. The table tries lines
 * one at a time on a fresh record, the second test sends a whole run through one record, and the
 * third enters one level higher, where lines are trimmed and the clock is set.
 */
#include "training/mlx_train_progress.h"

#include <gtest/gtest.h>

#include "training/mlx_train_output.h"

namespace velto::training {
namespace {

// What the record and the flag hold before the line arrives; {} means a fresh run.
struct ProgressBefore {
  bool photos_read = false;
  uint32_t percent = 0;
};

// The constructor's defaults let a row stop after the percent when steps, flag and error should
// stay untouched.
struct ProgressAfter {
  ProgressAfter(bool consumed, std::string phase, uint32_t percent, uint32_t step = 0, uint32_t steps = 0,
                bool photos_read = false, std::optional<std::string> error = std::nullopt)
      : consumed(consumed), phase(std::move(phase)), percent(percent), step(step), steps(steps),
        photos_read(photos_read), error(std::move(error)) {}
  bool consumed;
  std::string phase;
  uint32_t percent;
  uint32_t step;
  uint32_t steps;
  bool photos_read;
  std::optional<std::string> error;
};

TEST(MlxTrainProgressTest, EachLineMovesTheRecordAsItsRuleSays) {
  // The leading "100%" disagrees with 45/100 on purpose or not, but the expected 49 follows from
  // the counts, so the printed percentage plays no part.
  const std::string bar = "100%|##########| 45/100 [00:10<00:12,  4.50it/s]";
  struct Case {
    const char* name;
    std::string line;
    ProgressBefore before;
    ProgressAfter after;
  };
  // The expected percents fit two bands, rounded down. Reading is 5 + 5 * done / total: done 11 of
  // 12 gives 9, and done 40 of 4 is held at 4, giving 10. Training is 10 + 88 * step / total: 45
  // of 100 gives 49, 7 of 10 gives 71, and 150 of 100 is held at 100, giving 98. 4294967296 is one
  // more than 32 bits can hold, so that line is no step line.
  const Case cases[] = {
      {"adapter", R"(KH-TRAIN {"phase": "adapter"})", {}, {true, "Downloading the training adapter (340 MB, one time)", 1}},
      {"load keeps a higher percent", R"(KH-TRAIN {"phase": "load"})", {false, 7}, {true, "Loading Z-Image Turbo", 7}},
      {"the first photo", R"(KH-TRAIN {"phase": "encode", "done": 0, "total": 12})", {},
       {true, "Reading the photos (1/12)", 5, 0, 0, true}},
      {"the last photo", R"(KH-TRAIN {"phase": "encode", "done": 11, "total": 12})", {},
       {true, "Reading the photos (12/12)", 9, 0, 0, true}},
      {"no total leaves percent and still opens step lines", R"(KH-TRAIN {"phase": "encode", "done": 0, "total": 0})",
       {}, {true, "Reading the photos (1/0)", 0, 0, 0, true}},
      {"counts that are not whole numbers count 0", R"(KH-TRAIN {"phase":"encode","done":-3,"total":"12"})", {},
       {true, "Reading the photos (1/0)", 0, 0, 0, true}},
      {"a photo number past the total stays in the reading band",
       R"(KH-TRAIN {"phase":"encode","done":40,"total":4})", {}, {true, "Reading the photos (4/4)", 10, 0, 0, true}},
      {"save", R"(KH-TRAIN {"phase": "save"})", {false, 60}, {true, "Saving the character", 99}},
      {"done sets exactly 100", R"(KH-TRAIN {"phase": "done"})", {false, 49}, {true, "", 100}},
      {"an error line fills only the error", R"(KH-TRAIN {"phase": "error", "error": "OSError: disk full"})", {},
       {true, "", 0, 0, 0, false, "OSError: disk full"}},
      {"an unknown phase is consumed and changes nothing", R"(KH-TRAIN {"phase": "warmup"})", {false, 3}, {true, "", 3}},
      {"any JSON value is consumed", "KH-TRAIN [1, 2]", {}, {true, "", 0}},
      {"the prefix before text that is not JSON is an ordinary line", "KH-TRAIN not json", {}, {false, "", 0}},
      {"a bar after the photos", bar, {true, 0}, {true, "Training", 49, 45, 100, true}},
      {"the same bar before any photo", bar, {false, 0}, {false, "", 0}},
      {"a total of 0 makes no step line", "0%| | 0/0 [00:00<?, ?it/s]", {true, 0}, {false, "", 0, 0, 0, true}},
      {"a step past the total counts as the total", "x | +150/100 it", {true, 0}, {true, "Training", 98, 100, 100, true}},
      {"the text after the last bar decides", "a|12/40|7/10", {true, 0}, {true, "Training", 71, 7, 10, true}},
      {"a step that is not a number", "|  x/100", {true, 0}, {false, "", 0, 0, 0, true}},
      {"a step past 32 bits", "| 4294967296/5", {true, 0}, {false, "", 0, 0, 0, true}},
      {"no digits after the slash", "| 5/ of 100", {true, 0}, {false, "", 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MlxTrainStatus record;
    record.percent = c.before.percent;
    std::atomic<bool> photos_read{c.before.photos_read};
    EXPECT_EQ(apply_train_progress_line(record, photos_read, c.line), c.after.consumed);
    EXPECT_EQ(record.phase, c.after.phase);
    EXPECT_EQ(record.percent, c.after.percent);
    EXPECT_EQ(record.step, c.after.step);
    EXPECT_EQ(record.steps, c.after.steps);
    EXPECT_EQ(photos_read.load(), c.after.photos_read);
    EXPECT_EQ(record.error, c.after.error);
    // A line is either consumed or logged, not both, so the return value also decides what the log
    // must hold.
    EXPECT_EQ(record.logs, c.after.consumed ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

TEST(MlxTrainProgressTest, ARunMovesThroughTheBandsInOrderAndKeepsFortyLines) {
  MlxTrainStatus record;
  std::atomic<bool> photos_read{false};
  // The weights bar has the shape of a step line but comes before any encode line, so it must land
  // in the log and leave the percent at 4.
  const std::string lines[] = {
      R"(KH-TRAIN {"phase": "adapter"})",
      R"(KH-TRAIN {"phase": "load"})",
      "Loading weights: 100%|##########| 5/5",
      R"(KH-TRAIN {"phase": "encode", "done": 0, "total": 4})",
      R"(KH-TRAIN {"phase": "encode", "done": 3, "total": 4})",
      " 50%|#####     | 600/1200",
      "100%|##########| 1200/1200",
      R"(KH-TRAIN {"phase": "save"})",
      R"(KH-TRAIN {"phase": "done"})",
  };
  std::vector<uint32_t> percents;
  for (const auto& line : lines) {
    apply_train_progress_line(record, photos_read, line);
    percents.push_back(record.percent);
  }
  // Photo 4 of 4 has done = 3, so 5 + 5 * 3 / 4 is 8 after rounding down. 600 of 1200 steps gives
  // 10 + 44 = 54.
  EXPECT_EQ(percents, (std::vector<uint32_t>{1, 4, 4, 5, 8, 54, 98, 99, 100}));
  EXPECT_EQ(record.logs, (std::vector<std::string>{"Loading weights: 100%|##########| 5/5"}));
  EXPECT_EQ(record.step, 1200u);

  for (int i = 1; i <= 41; ++i) apply_train_progress_line(record, photos_read, "line " + std::to_string(i));
  ASSERT_EQ(record.logs.size(), 40u);
  EXPECT_EQ(record.logs.front(), "line 2");
  EXPECT_EQ(record.logs.back(), "line 41");
}

// The clock's last_output stays unset after a line of only white space, so such output cannot pass
// for activity.
TEST(MlxTrainProgressTest, BlankLinesAreNoSignOfLife) {
  MlxTrainJob job;
  on_train_output_line(job, " \r\t ");
  EXPECT_FALSE(job.clock.last_output.has_value());
  EXPECT_TRUE(job.status.logs.empty());
  // The byte 0xFF is not valid UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, and the
  // spaces at both ends go.
  on_train_output_line(job, "  Traceback (most recent call last):\xff  ");
  EXPECT_TRUE(job.clock.last_output.has_value());
  EXPECT_EQ(job.status.logs, (std::vector<std::string>{"Traceback (most recent call last):\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace velto::training
