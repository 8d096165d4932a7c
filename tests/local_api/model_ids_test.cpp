// The streaming reader of model lists agrees with reading the whole tree on
// the shapes an upstream may answer, including the odd ones.
#include <gtest/gtest.h>

#include "backends/local_api/model_ids.h"

namespace velto::backends::local_api {
namespace {

std::string model_ids_describe(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return "none";
  std::string out = "[";
  for (const auto& id : *ids) out += (out.size() > 1 ? "," : "") + id;
  return out + "]";
}

TEST(ReadModelIdsTest, AgreesWithTheParsedTree) {
  struct Case {
    std::string_view body;
    std::string_view expected;
  };
  const Case cases[] = {
      {R"({"object":"list","data":[{"id":"a","object":"model"},{"id":"b"}]})", "[a,b]"},
      {R"({"data":[]})", "[]"},
      {R"({"data":[{"id":"\u00e9\"x"}]})", "[é\"x]"},
      // Elements that are not objects, ids that are not texts, missing ids.
      {R"({"data":[1,"a",null,[{"id":"deep"}],{"name":"n"},{"id":5},{"id":{"id":"inner"}},{"id":"ok"}]})", "[ok]"},
      // Repeated keys: the last counts.
      {R"({"data":[{"id":"a","id":"b"}]})", "[b]"},
      {R"({"data":[{"id":"a","id":7}]})", "[]"},
      {R"({"data":[{"id":"old"}],"data":[{"id":"new"}]})", "[new]"},
      {R"({"data":[{"id":"a"}],"data":"gone"})", "none"},
      // Keys named alike elsewhere change nothing.
      {R"({"meta":{"data":[{"id":"x"}]},"data":[{"id":"a","data":[{"id":"y"}],"meta":{"id":"z"}}]})", "[a]"},
      {R"({"data":[{"id":"a"}],"other":[1,[2]],"id":"top"})", "[a]"},
      // Not the shape at all.
      {R"([{"data":[{"id":"a"}]}])", "none"},
      {R"({"models":[{"id":"a"}]})", "none"},
      {R"({"data":{"id":"a"}})", "none"},
      {R"("data")", "none"},
      {R"({"data":[{"id":"a"}]} trailing)", "none"},
      {R"({"data":[{"id":"a"})", "none"},
      {"", "none"},
      {"\xff", "none"},
  };
  for (const auto& c : cases) {
    auto read = read_model_ids(c.body);
    EXPECT_EQ(model_ids_describe(read), c.expected) << c.body;
    EXPECT_EQ(model_ids_describe(read), model_ids_describe(read_model_ids_parsed(c.body))) << c.body;
  }
}

}  // namespace
}  // namespace velto::backends::local_api
