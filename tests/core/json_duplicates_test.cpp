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

}  // namespace
}  // namespace velto::core
