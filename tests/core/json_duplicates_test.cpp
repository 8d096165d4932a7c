// A member name given twice is noted with the path of the object holding it,
// and only a repeat inside the call's arguments refuses the call.
#include <gtest/gtest.h>

#include "core/json_duplicates.h"

namespace velto::core {
namespace {

using Path = std::vector<std::string>;

TEST(JsonDuplicates, NotesTheFirstRepeatedNameWithItsPath) {
  struct Case {
    const char* text;
    std::optional<DuplicateMember> expected;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":1,"a":2})", DuplicateMember{{}, "a"}},
      {R"({"args":{"tuning":{"ctx":1,"flashAttn":"on","ctx":2}}})", DuplicateMember{{"args", "tuning"}, "ctx"}},
      // Equal names in sibling objects are not repeats.
      {R"([{"k":1},{"k":2}])", std::nullopt},
      {R"({"x":[{"k":1},[0,{"k":1,"k":2}]]})", DuplicateMember{{"x", "1", "1"}, "k"}},
      // A repeat after a nested object still counts in the outer one.
      {R"({"a":{"b":1},"c":[1,2],"a":3,"c":4})", DuplicateMember{{}, "a"}},
      {R"({"a":1,"a":)", std::nullopt},  // not JSON at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto noted = parse_json_noting_duplicates(c.text);
    EXPECT_EQ(noted.duplicate, c.expected);
  }
  EXPECT_TRUE(parse_json_noting_duplicates(R"({"a":1,"a":)").value.is_discarded());
  EXPECT_EQ(parse_json_noting_duplicates(R"({"a":{"b":[1,{"c":2}]}})").value,
            nlohmann::json::parse(R"({"a":{"b":[1,{"c":2}]}})"));
}

TEST(JsonDuplicates, RefusesOnlyRepeatsInsideTheArguments) {
  EXPECT_EQ(duplicate_argument_error("start_bundled_engine", {"args"}, {{"args", "tuning"}, "ctx"}),
            "invalid args `tuning` for command `start_bundled_engine`: duplicate field `ctx`");
  EXPECT_EQ(duplicate_argument_error("start_bundled_engine", {"args"}, {{"args"}, "tuning"}),
            "invalid args `tuning` for command `start_bundled_engine`: duplicate field `tuning`");
  EXPECT_EQ(duplicate_argument_error("x", {}, {{"selection"}, "vendor"}),
            "invalid args `selection` for command `x`: duplicate field `vendor`");
  EXPECT_EQ(duplicate_argument_error("x", {"args"}, {{}, "id"}), std::nullopt);
  EXPECT_EQ(duplicate_argument_error("x", {"args"}, {{"other", "args"}, "k"}), std::nullopt);
}

std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonDepth, ReadsUpToTheBoundAndRefusesDeeper) {
  struct Case {
    std::size_t levels;
    bool within;
  };
  const Case cases[] = {{kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false}, {1'000'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    // The deep value sits after the members a host must still read.
    const std::string text = R"({"t":"invoke","id":7,"args":)" + nested(c.levels - 1) + "}";
    EXPECT_EQ(json_nesting_within(text), c.within);
    EXPECT_EQ(parse_json_bounded(text).is_discarded(), !c.within);
    EXPECT_EQ(parse_json_bounded<nlohmann::ordered_json>(text).is_discarded(), !c.within);
    auto noted = parse_json_noting_duplicates(text);
    EXPECT_EQ(noted.too_deep, !c.within);
    ASSERT_TRUE(noted.value.is_object());
    EXPECT_EQ(noted.value["id"], 7);
    // What was kept stays within the bound.
    EXPECT_TRUE(json_nesting_within(noted.value.dump()));
    EXPECT_EQ(parse_ordered_json_noting_duplicates(text).too_deep, !c.within);
  }
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  const std::string deep_text = "\"" + std::string(2000, '[') + "\\\"{\"";
  EXPECT_TRUE(json_nesting_within("[" + deep_text + "]"));
  EXPECT_FALSE(parse_json_bounded("[" + deep_text + "]").is_discarded());
  EXPECT_TRUE(json_nesting_within(R"(["\\", [[1]]])", 3));
  EXPECT_FALSE(json_nesting_within(R"(["\\", [[[1]]]])", 3));
  EXPECT_TRUE(json_nesting_within(R"({"a":{"b":{}},"c":{"d":{}}})", 3));
  EXPECT_TRUE(json_nesting_within("1", 0));
  EXPECT_FALSE(json_nesting_within("[]", 0));
}

TEST(JsonDepth, ReaderWithAReasonNamesTheFault) {
  struct Case {
    std::string text;
    std::string value;   // as dumped, when read
    std::string reason;  // the start of the reason, when not
  };
  const Case cases[] = {
      {R"({"b":[1,2],"a":null})", R"({"a":null,"b":[1,2]})", ""},
      {nested(kMaxJsonDepth), nested(kMaxJsonDepth), ""},
      {nested(kMaxJsonDepth + 1), "", "the JSON nests arrays and objects deeper than 512 levels"},
      {nested(200'000), "", "the JSON nests arrays and objects deeper than 512 levels"},
      // Broken text deeper than the bound is refused for its depth, unread.
      {std::string(100'000, '['), "", "the JSON nests arrays and objects deeper than 512 levels"},
      {R"({"a":)", "", "[json.exception.parse_error.101] parse error at line 1, column 6: "},
      {"", "", "[json.exception.parse_error.101] parse error at line 1, column 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto read = parse_json_bounded_or_reason(c.text);
    auto ordered = parse_json_bounded_or_reason<nlohmann::ordered_json>(c.text);
    ASSERT_EQ(read.has_value(), !c.value.empty());
    ASSERT_EQ(ordered.has_value(), !c.value.empty());
    if (read) {
      EXPECT_EQ(read->dump(), c.value);
    } else {
      EXPECT_TRUE(read.error().starts_with(c.reason)) << read.error();
      EXPECT_EQ(ordered.error(), read.error());
    }
  }
  EXPECT_EQ(json_too_deep_reason(), "the JSON nests arrays and objects deeper than 512 levels");
}

TEST(JsonDepth, NotesRepeatsBesideAPartLeftOut) {
  // Names inside the part left out are not read, so they repeat nothing.
  std::string text = R"({"a":1,"deep":)" + nested(kMaxJsonDepth, R"({"a":1,"a":2})") + R"(,"a":3})";
  auto noted = parse_json_noting_duplicates(text);
  EXPECT_TRUE(noted.too_deep);
  EXPECT_EQ(noted.duplicate, (DuplicateMember{{}, "a"}));
  auto ordered = parse_ordered_json_noting_duplicates(R"({"model":"a","messages":[],"model":"b"})");
  EXPECT_FALSE(ordered.too_deep);
  EXPECT_EQ(ordered.duplicate, (DuplicateMember{{}, "model"}));
}

}  // namespace
}  // namespace velto::core
