#include "agent/search_endpoints.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/json_duplicates.h"

namespace velto::agent {

std::string SearchEndpoints::wikipedia_for(std::string_view lang) const {
  std::string base = wikipedia;
  if (auto at = base.find("{lang}"); at != std::string::npos) base.replace(at, 6, lang);
  return base;
}

SearchEndpoints browser_host_search_endpoints() {
  SearchEndpoints endpoints;
#ifdef VELTO_TEST_BUILD
  const char* name = std::getenv("KH_SEARCH_ENDPOINTS");
  if (name == nullptr || *name == '\0') return endpoints;
  std::ifstream file(name);
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json value = core::parse_json_bounded(text.str());
  if (!value.is_object()) return endpoints;
  auto take = [&](const char* key, std::string& field) {
    if (auto it = value.find(key); it != value.end() && it->is_string()) field = it->get<std::string>();
  };
  take("brave", endpoints.brave);
  take("tavily", endpoints.tavily);
  take("duckduckgo", endpoints.duckduckgo);
  take("wikipedia", endpoints.wikipedia);
#endif
  return endpoints;
}

}  // namespace velto::agent
