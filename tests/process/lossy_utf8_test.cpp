#include <gtest/gtest.h>

#include "core/lossy_utf8.h"

namespace velto::process {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(LossyUtf8Test, ReplacesEachMaximalBadSubpartAroundAsciiRuns) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"12345678", "12345678"},                        // exactly one word of ASCII
      {"123456789", "123456789"},                      // a word and a tail
      {"12345678\xFF", "12345678" + kBad},             // bad byte right after a word
      {"1234567\xFF" "abcdefghij", "1234567" + kBad + "abcdefghij"},
      {"abcdefgh\xC3\xA9" "abcdefgh", "abcdefgh\xC3\xA9" "abcdefgh"},  // valid two-byte
      {"abcdefgh\xE2\x82", "abcdefgh" + kBad},         // cut at the end: one replacement
      {"\xE2\x82" "abcdefghijklmnop", kBad + "abcdefghijklmnop"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},  // four bytes
      {"\xED\xA0\x80", kBad + kBad + kBad},            // a surrogate is three bad bytes
      {"\xC0\xAF", kBad + kBad},                       // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    std::string appended = "x";
    append_lossy_utf8(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out) << c.in;
  }
}

TEST(LossyUtf8Test, CodePointsFollowTheSameReplacements) {
  struct Case {
    std::string in;
    std::vector<char32_t> out;
  };
  const Case cases[] = {
      {"", {}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xE2\x82\xF0\x9F\x98\x80", {0xFFFD, 0x1F600}},  // a cut sequence is one replacement
      {"\xC0\xAF\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_code_points(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velto::process
