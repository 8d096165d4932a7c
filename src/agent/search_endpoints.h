// Where the outside search services live. The program always uses the
// compiled defaults; test builds of the browser host may read other bases
// from the JSON file named by KH_SEARCH_ENDPOINTS ({"brave", "tavily",
// "duckduckgo", "wikipedia"}; the Wikipedia base holds "{lang}" where the
// language code goes). Paths, keys, headers and bodies never change. The
// local search engine is not among them: it is always localhost:8888.
#pragma once

#include <string>
#include <string_view>

namespace velto::agent {

struct SearchEndpoints {
  std::string brave = "https://api.search.brave.com";
  std::string tavily = "https://api.tavily.com";
  std::string duckduckgo = "https://html.duckduckgo.com";
  std::string wikipedia = "https://{lang}.wikipedia.org";
  std::string local_engine = "http://localhost:8888";

  // The Wikipedia base for one language code.
  std::string wikipedia_for(std::string_view lang) const;
};

// The endpoints the browser host uses: the defaults, or in test builds the
// overrides of KH_SEARCH_ENDPOINTS when it is set and readable.
SearchEndpoints browser_host_search_endpoints();

}  // namespace velto::agent
