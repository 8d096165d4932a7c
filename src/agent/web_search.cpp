#include "agent/web_search.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "agent/search_text.h"
#include "backends/ollama_search.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/url.h"

namespace velto::agent {
namespace {

using nlohmann::json;
using core::ErrorKind;
using Outcome = core::Result<std::vector<SearchResult>>;

constexpr uint64_t kKeyedCountCap = 20;
constexpr auto kProviderTimeout = std::chrono::seconds(10);
constexpr auto kLocalTimeout = std::chrono::seconds(5);
constexpr size_t kWikipediaAttempts = 4;

constexpr const char* kBraveMissingKey =
    "Brave Search is selected but no API key is configured (Settings → Agent → Search Provider).";
constexpr const char* kTavilyMissingKey =
    "Tavily is selected but no API key is configured (Settings → Agent → Search Provider).";
constexpr const char* kAllFailedKeyed = "All search tiers failed";
constexpr const char* kAllFailedFree =
    "All search tiers failed. The free tiers are unreliable (DuckDuckGo answers automated requests with a "
    "bot check). Configure Brave or Tavily under Settings → Agent → Search Provider for dependable search.";

// A request without a User-Agent header (curl sends none for an empty one).
net::HttpRequest plain_request(std::string url, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = timeout;
  request.user_agent.clear();
  return request;
}

std::optional<json> parse_body(const std::string& body, std::string* error) {
  auto read = core::parse_json_bounded_or_reason(body);
  if (read) return std::move(*read);
  if (error != nullptr) *error = "error decoding response body: " + read.error();
  return std::nullopt;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// The shared steps of the keyed providers: transport, status and JSON.
core::Result<json> keyed_call(const std::string& label, const net::HttpRequest& request) {
  auto answer = net::http_call(request);
  if (!answer) return core::fail(answer.error().kind, label + ": " + core::error_text(answer.error()));
  if (!is_success(answer->head.status)) {
    return core::fail(ErrorKind::kOther, label + ": HTTP " + std::to_string(answer->head.status) + " (check the API key)");
  }
  std::string error;
  auto body = parse_body(answer->body, &error);
  if (!body) return core::fail(ErrorKind::kOther, label + ": " + error);
  return *body;
}

Outcome search_brave(const std::string& query, uint64_t count, const std::string& key,
                     const SearchEndpoints& endpoints) {
  uint64_t sent = std::min(count, kKeyedCountCap);
  auto request = plain_request(endpoints.brave + "/res/v1/web/search?q=" + backends::percent_encode_query(query) +
                                   "&count=" + std::to_string(sent),
                               kProviderTimeout);
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"X-Subscription-Token", key});
  json body = TRY(keyed_call("Brave", request));
  const json* entries = nullptr;
  if (body.is_object() && body.contains("web") && body["web"].is_object()) {
    auto it = body["web"].find("results");
    if (it != body["web"].end() && it->is_array()) entries = &*it;
  }
  auto results = entries != nullptr ? map_brave_results(*entries, count) : std::vector<SearchResult>{};
  if (results.empty()) return core::fail(ErrorKind::kNotFound, "Brave: no results");
  return results;
}

Outcome search_tavily(const std::string& query, uint64_t count, const std::string& key,
                      const SearchEndpoints& endpoints) {
  auto request = plain_request(endpoints.tavily + "/search", kProviderTimeout);
  request.method = "POST";
  request.headers.push_back({"Authorization", "Bearer " + key});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json{{"api_key", key}, {"query", query}, {"max_results", std::min(count, kKeyedCountCap)}}.dump();
  json body = TRY(keyed_call("Tavily", request));
  std::vector<SearchResult> results;
  if (body.is_object() && body.contains("results") && body["results"].is_array()) {
    results = map_plain_results(body["results"], count);
  }
  if (results.empty()) return core::fail(ErrorKind::kNotFound, "Tavily: no results");
  return results;
}

std::optional<std::vector<SearchResult>> search_local_engine(const std::string& query, uint64_t count,
                                                             const SearchEndpoints& endpoints) {
  auto request = plain_request(endpoints.local_engine + "/search?q=" + backends::percent_encode_query(query) +
                                   "&format=json&engines=google,duckduckgo,brave&categories=general",
                               kLocalTimeout);
  auto answer = net::http_call(request);
  if (!answer) return std::nullopt;
  auto body = parse_body(answer->body, nullptr);
  if (!body) return std::nullopt;
  if (body->is_object() && body->contains("results") && (*body)["results"].is_array()) {
    return map_plain_results((*body)["results"], count);
  }
  return std::vector<SearchResult>{};
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : backends::percent_encode_query(text)) out += c;
  // percent_encode_query writes a space as %20; a form writes it as "+".
  std::string form;
  for (size_t at = 0; at < out.size(); ++at) {
    if (out.compare(at, 3, "%20") == 0) {
      form += '+';
      at += 2;
    } else {
      form += out[at];
    }
  }
  return form;
}

std::optional<std::vector<SearchResult>> search_duckduckgo(const std::string& query, uint64_t count,
                                                           const std::optional<std::string>& user_agent,
                                                           const SearchEndpoints& endpoints) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoints.duckduckgo + "/html/";
  request.total_timeout = kProviderTimeout;
  request.user_agent = user_agent.value_or(kBrowserUserAgent);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = "q=" + form_encode(query);
  auto answer = net::http_call(request);
  if (!answer) return std::nullopt;
  auto results = parse_ddg_page(answer->body, count);
  if (results.empty()) return std::nullopt;
  return results;
}

std::optional<std::vector<SearchResult>> search_wikipedia(const std::string& query, uint64_t count,
                                                          const std::optional<std::string>& user_agent,
                                                          const SearchEndpoints& endpoints) {
  std::vector<std::string> variants = wikipedia_variants(query);
  std::array<const char*, 2> languages =
      looks_german(query) ? std::array<const char*, 2>{"de", "en"} : std::array<const char*, 2>{"en", "de"};
  size_t attempts = 0;
  for (const char* lang : languages) {
    for (const auto& variant : variants) {
      if (attempts++ == kWikipediaAttempts) return std::nullopt;
      std::string base = endpoints.wikipedia_for(lang);
      auto request = plain_request(base + "/w/api.php?action=query&list=search&srsearch=" +
                                       backends::percent_encode_query(variant) +
                                       "&format=json&srlimit=" + std::to_string(count),
                                   kProviderTimeout);
      if (user_agent) request.user_agent = *user_agent;
      auto answer = net::http_call(request);
      if (!answer) continue;
      auto body = parse_body(answer->body, nullptr);
      if (!body || !body->is_object()) continue;
      auto query_it = body->find("query");
      if (query_it == body->end() || !query_it->is_object()) continue;
      auto search_it = query_it->find("search");
      if (search_it == query_it->end() || !search_it->is_array()) continue;
      auto results = map_wikipedia_results(*search_it, base);
      if (!results.empty()) return results;
    }
  }
  return std::nullopt;
}

std::string clean(const std::string& text) { return decode_entities(strip_tags(text)); }

bool is_german_word(std::string_view word) {
  static constexpr std::array<std::string_view, 43> kFunctionWords{
      "der",    "die",    "das",   "des",     "dem",   "den",   "und",     "oder",  "nicht",
      "welche", "welcher", "wie",  "was",     "wer",   "wann",  "warum",   "von",   "vom",
      "zum",    "zur",    "fuer",  "ueber",   "mit",   "nach",  "bei",     "auf",   "aus",
      "ein",    "eine",   "einer", "einem",   "ist",   "sind",  "war",     "waren", "wird",
      "werden", "kann",   "koennen", "muss",  "soll",  "gibt",  "sich"};
  static constexpr std::array<std::string_view, 16> kLegalEndings{
      "gesetz", "gesetze", "gesetzes", "fristen", "frist", "ordnung", "verordnung", "pflicht",
      "pflichten", "recht", "rechte", "antrag", "verfahren", "verwaltung", "gebuehren", "kammer"};
  if (std::find(kFunctionWords.begin(), kFunctionWords.end(), word) != kFunctionWords.end()) return true;
  if (word.size() < 7) return false;
  return std::any_of(kLegalEndings.begin(), kLegalEndings.end(),
                     [&](std::string_view ending) { return word.ends_with(ending); });
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  size_t at = 0;
  while (at < text.size()) {
    if (size_t space = core::leading_white_space(text.substr(at))) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      at += space;
    } else {
      current += text[at++];
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string join_words(const std::vector<std::string>& words, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

std::vector<std::string> all_captures(std::string_view text, const RE2& pattern) {
  std::vector<std::string> captures;
  re2::StringPiece input(text.data(), text.size());
  std::string capture;
  while (RE2::FindAndConsume(&input, pattern, &capture)) captures.push_back(capture);
  return captures;
}

}  // namespace

void to_json(json& out, const SearchResult& result) {
  out = json::object();
  out["title"] = result.title;
  out["url"] = result.url;
  out["snippet"] = result.snippet;
}

void to_json(json& out, const SearchReply& reply) {
  out = json::object();
  out["results"] = reply.results;
  if (reply.provider) out["provider"] = *reply.provider;
  if (reply.provider_error) out["providerError"] = *reply.provider_error;
  if (reply.error) out["error"] = *reply.error;
}

namespace {

// Title and address are required; the snippet comes from `snippet_key`.
// Brave's texts carry markup and entities, so they are cleaned.
std::vector<SearchResult> map_titled_results(const json& entries, uint64_t count, const char* snippet_key,
                                             bool clean_texts) {
  std::vector<SearchResult> results;
  if (!entries.is_array()) return results;
  auto text = [clean_texts](const json& value) {
    return clean_texts ? clean(value.get<std::string>()) : value.get<std::string>();
  };
  for (size_t i = 0; i < entries.size() && i < count; ++i) {
    const json& entry = entries[i];
    if (!entry.is_object()) continue;
    auto title = entry.find("title");
    auto url = entry.find("url");
    if (title == entry.end() || !title->is_string() || url == entry.end() || !url->is_string()) continue;
    auto snippet = entry.find(snippet_key);
    results.push_back(
        {text(*title), url->get<std::string>(), snippet != entry.end() && snippet->is_string() ? text(*snippet) : ""});
  }
  return results;
}

}  // namespace

std::vector<SearchResult> map_plain_results(const json& entries, uint64_t count) {
  return map_titled_results(entries, count, "content", false);
}

std::vector<SearchResult> map_brave_results(const json& entries, uint64_t count) {
  return map_titled_results(entries, count, "description", true);
}

std::vector<SearchResult> map_wikipedia_results(const json& entries, std::string_view wiki_base) {
  std::vector<SearchResult> results;
  if (!entries.is_array()) return results;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    auto title = entry.find("title");
    if (title == entry.end() || !title->is_string()) continue;
    auto snippet = entry.find("snippet");
    std::string text = title->get<std::string>();
    results.push_back({text, std::string(wiki_base) + "/wiki/" + backends::percent_encode_query(text),
                       snippet != entry.end() && snippet->is_string() ? clean(snippet->get<std::string>()) : ""});
  }
  return results;
}

std::string ddg_result_url(std::string_view link) {
  size_t at = link.find("uddg=");
  if (at == std::string_view::npos) return std::string(link);
  std::string_view encoded = link.substr(at + 5);
  encoded = encoded.substr(0, encoded.find('&'));
  std::string decoded = net::percent_decode(encoded, false);
  if (!core::is_valid_utf8(decoded)) return std::string(encoded);
  return decoded;
}

std::string ddg_snippet(std::string_view fragment) {
  return std::string(core::trim(decode_entities(strip_tags(fragment))));
}

std::vector<SearchResult> parse_ddg_page(std::string_view page, uint64_t count) {
  static const RE2 kTitles(R"re(class="result__a"[^>]*>(.*?)</a>)re");
  static const RE2 kLinks(R"re(class="result__url"[^>]*?href="([^"]*))re");
  static const RE2 kSnippets(R"re(class="result__snippet"[^>]*>([\s\S]*?)</(?:td|div|a\s))re");
  auto titles = all_captures(page, kTitles);
  auto links = all_captures(page, kLinks);
  auto snippets = all_captures(page, kSnippets);
  std::vector<SearchResult> results;
  for (size_t i = 0; i < titles.size() && i < count; ++i) {
    std::string url = i < links.size() ? ddg_result_url(links[i]) : "";
    if (url.empty()) continue;
    results.push_back({clean(titles[i]), std::move(url), i < snippets.size() ? ddg_snippet(snippets[i]) : ""});
  }
  return results;
}

std::vector<std::string> wikipedia_variants(std::string_view query) {
  auto words = split_words(query);
  std::vector<std::string> variants{join_words(words, words.size())};
  if (words.size() >= 3) {
    for (size_t n = words.size() - 1; n >= 2; --n) variants.push_back(join_words(words, n));
  }
  return variants;
}

bool looks_german(std::string_view query) {
  std::string_view trimmed = core::trim(query);
  for (std::string_view letter : {"Ä", "Ö", "Ü", "ß", "ä", "ö", "ü"}) {
    if (trimmed.find(letter) != std::string_view::npos) return true;
  }
  auto words = split_words(core::to_lower_unicode(query));
  return std::any_of(words.begin(), words.end(), [](const std::string& word) { return is_german_word(word); });
}

SearchReply web_search(const WebSearchArgs& args, const std::atomic<bool>& searxng_up,
                       const SearchEndpoints& endpoints) {
  uint64_t count = args.count.value_or(kDefaultSearchCount);
  std::string provider = args.provider.value_or("auto");
  std::string brave_key = args.brave_api_key.value_or("");
  std::string tavily_key = args.tavily_api_key.value_or("");
  std::optional<std::string> user_agent = valid_user_agent(args.user_agent);

  SearchReply reply;
  auto answered = [&](std::vector<SearchResult> results, const char* name) {
    reply.results = std::move(results);
    reply.provider = name;
    return reply;
  };

  if (provider == "tavily") {
    if (tavily_key.empty()) {
      reply.provider_error = kTavilyMissingKey;
    } else if (auto hits = search_tavily(args.query, count, tavily_key, endpoints)) {
      return answered(std::move(*hits), "tavily");
    } else {
      reply.provider_error = hits.error().message;
    }
  } else if (provider == "brave") {
    if (brave_key.empty()) {
      reply.provider_error = kBraveMissingKey;
    } else if (auto hits = search_brave(args.query, count, brave_key, endpoints)) {
      return answered(std::move(*hits), "brave");
    } else {
      reply.provider_error = hits.error().message;
    }
  } else {
    if (!brave_key.empty()) {
      if (auto hits = search_brave(args.query, count, brave_key, endpoints)) {
        return answered(std::move(*hits), "brave");
      }
    }
    if (!tavily_key.empty()) {
      if (auto hits = search_tavily(args.query, count, tavily_key, endpoints)) {
        return answered(std::move(*hits), "tavily");
      }
    }
  }

  if (searxng_up.load()) {
    if (auto hits = search_local_engine(args.query, count, endpoints)) return answered(std::move(*hits), "searxng");
  }
  if (auto hits = search_duckduckgo(args.query, count, user_agent, endpoints)) {
    return answered(std::move(*hits), "duckduckgo");
  }
  if (auto hits = search_wikipedia(args.query, count, user_agent, endpoints)) {
    return answered(std::move(*hits), "wikipedia");
  }
  reply.error = brave_key.empty() && tavily_key.empty() ? kAllFailedFree : kAllFailedKeyed;
  return reply;
}

}  // namespace velto::agent
