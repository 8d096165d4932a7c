// Searching the public Ollama model library.
//
//   percent_encode_query  every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case
//                         hex), so a space is "%20" and UTF-8 letters are escaped
//                         byte by byte
//   ollama_library_base   "https://ollama.com"; test builds honour the base in
//                         KH_OLLAMA_LIBRARY_URL
//   ollama_search         GET "<base>/search?q=<query>&p=1" (Accept JSON, 10 s):
//                         valid JSON is the answer whatever the status, other
//                         text answers {"models": []}
//
// ollama_search blocks its thread (run it on the blocking pool); thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto::backends {

std::string percent_encode_query(std::string_view text);
std::string ollama_library_base();
std::string ollama_search_url(std::string_view base, std::string_view query);
// The answer for a body already read: its JSON, or {"models": []}.
nlohmann::json search_answer(std::string_view body);

core::Result<nlohmann::json> ollama_search(const std::string& query);

}  // namespace velto::backends
