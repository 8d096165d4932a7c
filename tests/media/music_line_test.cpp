// The music engine's output lines: the line cutting of the reader, and what
// each line does to the job record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/music_line.h"

namespace velto::media {
namespace {

// Feeds engine output lines to parse_music_line and returns the job record they leave behind,
// starting from an empty record or a given one. The tests cover the prefixed JSON lines that move
// phase, percent, detail and error, the other lines that go to the log and may count steps, and
// the splitter that cuts raw output into lines.
MusicProgress after(const std::vector<std::string>& lines, MusicProgress record = {}) {
  for (const auto& line : lines) parse_music_line(record, line);
  return record;
}

TEST(MusicLine, ProgressLinesMoveThePhaseAndOnlyRaiseThePercent) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    uint32_t percent;
    std::string phase;
    std::string detail;
  };
  // The expected percents fit 12 + 86 * fraction with the fraction held between 0 and 1: 0.5 gives
  // 55, 1.7 gives 98 and -3 gives 12. A later 0.1 would give about 20, so 55 stays. A null
  // fraction leaves the percent alone but still updates the detail.
  const Case cases[] = {
      {"load", {R"(KH-MUSIC {"phase": "load"})"}, 2, "Loading the music model", ""},
      {"load_lm", {R"(KH-MUSIC {"phase": "load_lm"})"}, 8, "Loading the song writer", ""},
      {"generate", {R"(KH-MUSIC {"phase": "generate"})"}, 12, "Making the track", ""},
      {"half way, empty description",
       {R"(KH-MUSIC {"phase": "note", "note": "kept"})", R"(KH-MUSIC {"phase": "progress", "fraction": 0.5, "desc": ""})"},
       55, "", "kept"},
      {"a later lower fraction",
       {R"(KH-MUSIC {"phase": "progress", "fraction": 0.5, "desc": "a"})",
        R"(KH-MUSIC {"phase": "progress", "fraction": 0.1, "desc": "b"})"},
       55, "", "b"},
      {"fraction above one", {R"(KH-MUSIC {"phase": "progress", "fraction": 1.7})"}, 98, "", ""},
      {"fraction below zero", {R"(KH-MUSIC {"phase": "progress", "fraction": -3})"}, 12, "", ""},
      {"null fraction", {R"(KH-MUSIC {"phase": "progress", "fraction": null, "desc": "d"})"}, 0, "", "d"},
      {"loading after generating", {R"(KH-MUSIC {"phase": "generate"})", R"(KH-MUSIC {"phase": "load"})"}, 12,
       "Loading the music model", ""},
      {"done", {R"(KH-MUSIC {"phase": "done", "output": "/x.wav"})"}, 100, "", ""},
      {"note that is no text", {R"(KH-MUSIC {"phase": "note", "note": 5})"}, 0, "", ""},
      {"unknown phase", {R"(KH-MUSIC {"phase": "other", "fraction": 1})"}, 0, "", ""},
      {"not an object", {R"(KH-MUSIC [1, 2])"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MusicProgress record = after(c.lines);
    EXPECT_EQ(record.percent, c.percent);
    EXPECT_EQ(record.phase, c.phase);
    EXPECT_EQ(record.detail, c.detail);
    // A prefixed line that parses as JSON stays out of the log, even when its phase is unknown or
    // it is not an object.
    EXPECT_TRUE(record.logs.empty());
  }
}

TEST(MusicLine, ErrorLinesSetOrClearTheError) {
  EXPECT_EQ(after({R"(KH-MUSIC {"phase": "error", "error": "RuntimeError: boom"})"}).error, "RuntimeError: boom");
  MusicProgress record;
  record.error = "old";
  // An error line without a text clears the earlier error instead of keeping it.
  EXPECT_EQ(after({R"(KH-MUSIC {"phase": "error"})"}, record).error, std::nullopt);
}

TEST(MusicLine, OtherLinesAreLoggedAndSamplerLinesCountSteps) {
  struct Case {
    std::string line;
    uint32_t step;
    uint32_t steps;
  };
  // The count is read after the last bar: in "a|b 2/8" the part before the slash is "b 2", which
  // is no number. A step above the total is lowered to it, so 9/8 gives 8. A zero total or one too
  // large for 32 bits changes neither field.
  const Case cases[] = {
      {"diffusion:  50%|#####     | 4/8 [00:01<00:01,  2.00it/s]", 4, 8},
      {"sampling:  50%|#####     | 4/8 [00:01<00:01,  2.00it/s]", 0, 0},
      {"diffusion | 9/8 [00:04]", 8, 8},
      {"diffusion | 3/0 [00:04]", 0, 0},
      {"diffusion | +4/8", 4, 8},
      {"diffusion | + /8", 0, 0},
      {"diffusion | a|b 2/8", 0, 0},
      {"diffusion 4/8 without a bar", 0, 0},
      {"diffusion | 4/99999999999", 0, 0},
      {"KH-MUSIC {not json", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const MusicProgress record = after({c.line});
    EXPECT_EQ(record.step, c.step);
    EXPECT_EQ(record.steps, c.steps);
    EXPECT_EQ(record.percent, 0u);
    ASSERT_EQ(record.logs.size(), 1u);
    // The line is logged unchanged whether or not a count was found in it.
    EXPECT_EQ(record.logs.front(), c.line);
  }
}

TEST(MusicLine, TheLogKeepsTheLastFortyLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < 45; ++i) lines.push_back("line " + std::to_string(i));
  const MusicProgress record = after(lines);
  ASSERT_EQ(record.logs.size(), 40u);
  EXPECT_EQ(record.logs.front(), "line 5");
  EXPECT_EQ(record.logs.back(), "line 44");
}

TEST(MusicLine, TheSplitterEndsLinesAtEitherBreakAndCutsLongOnes) {
  std::vector<std::string> lines;
  // A string_view owns no text, so each line is copied in order to outlive the callback.
  MusicLineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
  // The \r ends "a" and the \n right after it ends an empty line, so a CRLF pair yields two lines.
  // The "b" is held until the next feed completes it as "bc".
  splitter.feed("a\r\nb");
  splitter.feed("c\r");
  // The 100 characters beyond the limit are dropped and do not become a line of their own.
  splitter.feed(std::string(kMusicLineLimit + 100, 'x') + "\nlast");
  // Delivers "last", which no break has ended.
  splitter.finish();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "bc");
  EXPECT_EQ(lines[3], std::string(kMusicLineLimit, 'x'));
  EXPECT_EQ(lines[4], "last");
}

}  // namespace
}  // namespace velto::media
