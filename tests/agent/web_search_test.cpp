// The search ladder against a scripted stand-in for every outside service.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/web_search.h"
#include "search_standin.h"

namespace velto::agent {
namespace {

using nlohmann::json;

json answer(const json& body) { return json::array({{{"status", 200}, {"json", body}}}); }

json brave_hits() {
  return answer({{"web",
                  {{"results",
                    {{{"title", "<b>Brave</b> &amp;quot;one&amp;quot;"}, {"url", "https://b.example/1"},
                      {"description", "first <em>hit</em>"}}}}}}});
}
json tavily_hits() {
  return answer({{"results", {{{"title", "Tavily one"}, {"url", "https://t.example/1"}, {"content", "c"}}}}});
}

std::string ddg_page(const std::vector<std::string>& links) {
  std::string page = "<html><body>";
  for (size_t i = 0; i < 3; ++i) {
    page += "<a rel=\"nofollow\" class=\"result__a\" href=\"x\">Title <b>" + std::to_string(i) + "</b></a>\n";
    // An empty entry is a link without an address; a shorter list leaves links out.
    if (i < links.size()) {
      page += "<a class=\"result__url\" href=\"" + links[i] + "\">u</a>\n";
    }
    page += "<a class=\"result__snippet\" href=\"x\">Snippet\n" + std::to_string(i) + " &amp; more</a>\n";
  }
  return page + "</body></html>";
}

json ddg_answer(const std::string& page) {
  return json::array({{{"status", 200}, {"body", page}, {"type", "text/html"}}});
}

json wiki_hits(const std::string& title) {
  return answer({{"query", {{"search", {{{"title", title}, {"snippet", "a <span>snip</span>"}}}}}}});
}

struct LadderCase {
  std::string name;
  WebSearchArgs args;
  bool searxng_up;
  json routes;
  // What the reply must be.
  std::string provider;  // "" = none
  std::vector<std::string> urls;
  std::string provider_error;
  std::string error;
  // Paths that must (not) have been asked, in order of the recorded requests.
  std::vector<std::string> asked;
};

std::vector<std::string> asked_paths(const json& log) {
  std::vector<std::string> paths;
  for (const auto& entry : log) paths.push_back(entry["path"].get<std::string>());
  return paths;
}

TEST(WebSearchLadder, ChoosesProvidersInOrderAndReportsWhy) {
  const std::string all_failed_free =
      "All search tiers failed. The free tiers are unreliable (DuckDuckGo answers automated requests with a "
      "bot check). Configure Brave or Tavily under Settings → Agent → Search Provider for dependable search.";
  ASSERT_EQ(all_failed_free.size(), 206u);
  const std::vector<LadderCase> cases{
      {"brave selected without its key never asks Tavily",
       {"q", 5, "brave", std::nullopt, "tk", std::nullopt},
       false,
       {{"/ddg/html/", ddg_answer(ddg_page({"https://d.example/0"}))}, {"/tavily/search", tavily_hits()}},
       "duckduckgo",
       {"https://d.example/0"},
       "Brave Search is selected but no API key is configured (Settings → Agent → Search Provider).",
       "",
       {"/ddg/html/"}},
      {"auto with both keys falls from a refused Brave to Tavily silently",
       {"q", 5, "auto", "bk", "tk", std::nullopt},
       false,
       {{"/brave/res/v1/web/search", json::array({{{"status", 401}, {"json", json::object()}}})},
        {"/tavily/search", tavily_hits()}},
       "tavily",
       {"https://t.example/1"},
       "",
       "",
       {"/brave/res/v1/web/search", "/tavily/search"}},
      {"a capital Brave is automatic",
       {"q", 5, "Brave", "bk", std::nullopt, std::nullopt},
       false,
       {{"/brave/res/v1/web/search", brave_hits()}},
       "brave",
       {"https://b.example/1"},
       "",
       "",
       {"/brave/res/v1/web/search"}},
      {"an empty answer of the local engine ends the search",
       {"q", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       true,
       {{"/local/search", answer({{"results", json::array()}})},
        {"/ddg/html/", ddg_answer(ddg_page({"https://d.example/0"}))}},
       "searxng",
       {},
       "",
       "",
       {"/local/search"}},
      {"three titles and two links give two hits",
       {"q", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/ddg/html/", ddg_answer(ddg_page({"https://d.example/0", "https://d.example/1"}))}},
       "duckduckgo",
       {"https://d.example/0", "https://d.example/1"},
       "",
       "",
       {"/ddg/html/"}},
      {"a missing first link uses up one of two places",
       {"q", 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/ddg/html/", ddg_answer(ddg_page({"", "https://d.example/1", "https://d.example/2"}))}},
       "duckduckgo",
       {"https://d.example/1"},
       "",
       "",
       {"/ddg/html/"}},
      {"a uddg redirect link yields exactly the decoded address",
       {"q", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/ddg/html/",
         ddg_answer(ddg_page({"//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2Fp%3Fx%3D1&rut=abc"}))}},
       "duckduckgo",
       {"https://a.example/p?x=1"},
       "",
       "",
       {"/ddg/html/"}},
      {"a bot check falls through to Wikipedia",
       {"recht", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/ddg/html/", ddg_answer("<html><form id=\"challenge-form\">bots</form></html>")},
        {"/wiki-en/w/api.php", wiki_hits("Recht Title")}},
       "wikipedia",
       {"http://127.0.0.1:PORT/wiki-en/wiki/Recht%20Title"},
       "",
       "",
       {"/ddg/html/", "/wiki-en/w/api.php"}},
      {"a German legal term asks German first",
       {"Urheberrecht Deutschland", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/wiki-de/w/api.php", wiki_hits("Urheberrecht")}},
       "wikipedia",
       {"http://127.0.0.1:PORT/wiki-de/wiki/Urheberrecht"},
       "",
       "",
       {"/ddg/html/", "/wiki-de/w/api.php"}},
      {"function words ask German first",
       {"was ist das", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/wiki-de/w/api.php", wiki_hits("Das")}},
       "wikipedia",
       {"http://127.0.0.1:PORT/wiki-de/wiki/Das"},
       "",
       "",
       {"/ddg/html/", "/wiki-de/w/api.php"}},
      {"an umlaut asks German first",
       {"Grüße", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       {{"/wiki-de/w/api.php", wiki_hits("Gruß")}},
       "wikipedia",
       {"http://127.0.0.1:PORT/wiki-de/wiki/Gru%C3%9F"},
       "",
       "",
       {"/ddg/html/", "/wiki-de/w/api.php"}},
      {"five English words make four attempts and no German one",
       {"a b c d e", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       false,
       json::object(),
       "",
       {},
       "",
       all_failed_free,
       {"/ddg/html/", "/wiki-en/w/api.php", "/wiki-en/w/api.php", "/wiki-en/w/api.php", "/wiki-en/w/api.php"}},
      {"a Brave key alone gives the short failure text",
       {"q", 5, std::nullopt, "bk", std::nullopt, std::nullopt},
       false,
       json::object(),
       "",
       {},
       "",
       "All search tiers failed",
       {"/brave/res/v1/web/search", "/ddg/html/", "/wiki-en/w/api.php", "/wiki-de/w/api.php"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    velto::test::SearchStandin standin(row.routes);
    std::atomic<bool> up{row.searxng_up};
    json reply = web_search(row.args, up, standin.endpoints());
    EXPECT_EQ(reply.value("provider", ""), row.provider);
    EXPECT_EQ(reply.value("providerError", ""), row.provider_error);
    EXPECT_EQ(reply.value("error", ""), row.error);
    std::vector<std::string> urls;
    for (const auto& hit : reply["results"]) {
      EXPECT_EQ(hit.size(), 3u);
      urls.push_back(hit["url"].get<std::string>());
    }
    std::vector<std::string> expected = row.urls;
    std::string port = standin.base().substr(standin.base().rfind(':') + 1);
    for (auto& url : expected) {
      if (auto at = url.find("PORT"); at != std::string::npos) url.replace(at, 4, port);
    }
    EXPECT_EQ(urls, expected);
    EXPECT_EQ(asked_paths(standin.log()), row.asked);
  }
}

TEST(WebSearchLadder, RequestsCarryTheFieldsEachServiceExpects) {
  velto::test::SearchStandin standin(json{{"/brave/res/v1/web/search", json::array({{{"status", 500}, {"body", "x"}}})},
                                          {"/tavily/search", json::array({{{"status", 200}, {"body", "not json"}}})},
                                          {"/local/search", json::array({{{"status", 200}, {"body", "<html>"}}})}});
  std::atomic<bool> up{true};
  WebSearchArgs args{"a b&c", 50, std::nullopt, "brave-key", "tavily-key", "  Custom Agent/1  "};
  json reply = web_search(args, up, standin.endpoints());
  json log = standin.log();
  ASSERT_GE(log.size(), 5u);
  const json& brave = log[0];
  EXPECT_EQ(brave["query"], "q=a%20b%26c&count=20");
  EXPECT_EQ(brave["headers"]["x-subscription-token"], "brave-key");
  EXPECT_EQ(brave["headers"]["accept"], "application/json");
  EXPECT_FALSE(brave["headers"].contains("user-agent"));
  const json& tavily = log[1];
  EXPECT_EQ(tavily["method"], "POST");
  EXPECT_EQ(tavily["headers"]["authorization"], "Bearer tavily-key");
  EXPECT_FALSE(tavily["headers"].contains("user-agent"));
  EXPECT_EQ(json::parse(tavily["body"].get<std::string>()),
            (json{{"api_key", "tavily-key"}, {"query", "a b&c"}, {"max_results", 20}}));
  const json& local = log[2];
  EXPECT_EQ(local["query"], "q=a%20b%26c&format=json&engines=google,duckduckgo,brave&categories=general");
  EXPECT_FALSE(local["headers"].contains("user-agent"));
  const json& ddg = log[3];
  EXPECT_EQ(ddg["method"], "POST");
  EXPECT_EQ(ddg["body"], "q=a+b%26c");
  EXPECT_EQ(ddg["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(ddg["headers"]["user-agent"], "Custom Agent/1");
  const json& wiki = log[4];
  EXPECT_EQ(wiki["query"], "action=query&list=search&srsearch=a%20b%26c&format=json&srlimit=50");
  EXPECT_EQ(wiki["headers"]["user-agent"], "Custom Agent/1");
  EXPECT_EQ(reply["error"], "All search tiers failed");
  EXPECT_FALSE(reply.contains("providerError"));
}

TEST(WebSearchLadder, ExplicitProviderFailureTravelsWithTheFallback) {
  velto::test::SearchStandin standin(json{
      {"/tavily/search", json::array({{{"status", 403}, {"json", json::object()}}})},
      {"/ddg/html/", ddg_answer(ddg_page({"https://d.example/0"}))}});
  std::atomic<bool> up{false};
  WebSearchArgs args{"q", std::nullopt, "tavily", std::nullopt, "tk", "bad\nagent"};
  json reply = web_search(args, up, standin.endpoints());
  EXPECT_EQ(reply["providerError"], "Tavily: HTTP 403 (check the API key)");
  EXPECT_EQ(reply["provider"], "duckduckgo");
  json log = standin.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["headers"]["user-agent"], kBrowserUserAgent);
  EXPECT_EQ(std::string(kBrowserUserAgent).size(), 111u);
}

TEST(WebSearchLadder, BraveTitlesAreCleanedAndMissingArraysFail) {
  json hits = json::parse(R"([{"title":"A &amp;quot;B&amp;quot; <b>C</b>","url":"u","description":"d &amp;lt;"},
                              {"title":1,"url":"skipped"},{"title":"late","url":"v"}])");
  auto mapped = map_brave_results(hits, 2);
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].title, "A \"B\" C");
  EXPECT_EQ(mapped[0].snippet, "d <");
  velto::test::SearchStandin standin(json{{"/brave/res/v1/web/search", answer({{"web", json::object()}})}});
  std::atomic<bool> up{false};
  WebSearchArgs args{"q", 5, "brave", "bk", std::nullopt, std::nullopt};
  json reply = web_search(args, up, standin.endpoints());
  EXPECT_EQ(reply["providerError"], "Brave: no results");
}

TEST(WikipediaVariants, PrefixesDownToTwoWords) {
  EXPECT_EQ(wikipedia_variants("a b c d e"), (std::vector<std::string>{"a b c d e", "a b c d", "a b c", "a b"}));
  EXPECT_EQ(wikipedia_variants(" a\u3000 b "), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(wikipedia_variants(""), (std::vector<std::string>{""}));
  EXPECT_FALSE(looks_german("recht"));
  EXPECT_TRUE(looks_german("DIE Frage"));
  EXPECT_TRUE(looks_german("URHEBERRECHT"));
}

}  // namespace
}  // namespace velto::agent
