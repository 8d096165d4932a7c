#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/search_text.h"
#include "agent/web_search.h"

namespace velto::agent {
namespace {

TEST(SearchText, StripTagsRemovesOnlyClosedTags) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a <b>bold</b> c", "a bold c"}, {"x <> y", "x <> y"}, {"open < only", "open < only"},
      {"<<a>b", "b"},                  {"1 < 2 > 0", "1  0"}, {"<>a>", "<>a>"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_tags(in), out) << in;
}

TEST(SearchText, DecodeEntitiesInItsFixedOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"&amp;quot;", "\""}, {"&amp;lt;", "<"},   {"&#39;&#x27;&apos;", "'''"},
      {"a&nbsp;b", "a b"},  {"&AMP; &#60;", "&AMP; &#60;"}, {"&gt;&quot;", ">\""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(SearchText, ValidUserAgent) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
      {"Agent/1\nInjected: yes", std::nullopt},
      {"Agent \xC3\xA4", std::nullopt},
      {" \t Agent/2 (x) \u00a0", "Agent/2 (x)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(valid_user_agent(in), out) << in.value_or("<none>");
}

TEST(SearchText, DuckDuckGoLinksAndSnippets) {
  EXPECT_EQ(ddg_result_url("//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F%3Fq%3D1%2B2&rut=x"),
            "https://a.example/?q=1+2");
  EXPECT_EQ(ddg_result_url("//plain.example/x"), "//plain.example/x");
  EXPECT_EQ(ddg_result_url("/l/?uddg=%FF%FE"), "%FF%FE");
  EXPECT_EQ(ddg_snippet("  <b>hot</b> &amp; cold \n"), "hot & cold");
}

}  // namespace
}  // namespace velto::agent
