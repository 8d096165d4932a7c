// web_search: a short list of hits for a query through a fixed ladder of
// providers. A keyed provider first (Brave or Tavily, chosen by `provider` and
// the keys), then the free tiers: the local search engine (only while
// `searxng_up` says it answers), DuckDuckGo's HTML page and Wikipedia. The
// first provider with hits answers; when every tier fails the reply carries
// an empty list and `error`. It never fails as a command.
//
// Each request gets its own client and time limit (10 s, the local engine
// 5 s); the keys travel only in the header or body field their service names
// and are never logged. Blocking: run it on the blocking pool. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/search_endpoints.h"

namespace velto::agent {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;
};

struct SearchReply {
  std::vector<SearchResult> results;
  std::optional<std::string> provider;
  std::optional<std::string> provider_error;
  std::optional<std::string> error;
};

void to_json(nlohmann::json& out, const SearchResult& result);
void to_json(nlohmann::json& out, const SearchReply& reply);

struct WebSearchArgs {
  std::string query;
  std::optional<uint64_t> count;
  std::optional<std::string> provider;
  std::optional<std::string> brave_api_key;
  std::optional<std::string> tavily_api_key;
  std::optional<std::string> user_agent;
};

inline constexpr uint64_t kDefaultSearchCount = 5;
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

SearchReply web_search(const WebSearchArgs& args, const std::atomic<bool>& searxng_up,
                       const SearchEndpoints& endpoints = {});

// The per-provider mappings.
std::vector<SearchResult> map_plain_results(const nlohmann::json& entries, uint64_t count);
std::vector<SearchResult> map_brave_results(const nlohmann::json& entries, uint64_t count);
std::vector<SearchResult> map_wikipedia_results(const nlohmann::json& entries, std::string_view wiki_base);
std::string ddg_result_url(std::string_view link);
std::string ddg_snippet(std::string_view fragment);
// The DuckDuckGo page's hits, paired by position (at most `count` positions).
std::vector<SearchResult> parse_ddg_page(std::string_view page, uint64_t count);

// Wikipedia: the query variants and whether German goes first.
std::vector<std::string> wikipedia_variants(std::string_view query);
bool looks_german(std::string_view query);

}  // namespace velto::agent
