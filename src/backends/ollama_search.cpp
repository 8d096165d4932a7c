#include "backends/ollama_search.h"

#include <chrono>
#include <cstdlib>

#include "net/body_text.h"
#include "backends/proxy_request.h"
#include "core/errors.h"
#include "core/json_duplicates.h"
#include "net/http_client.h"
#include "process/error_words.h"

namespace velto::backends {

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string ollama_library_base() {
#ifdef VELTO_TEST_BUILD
  if (const char* base = std::getenv("KH_OLLAMA_LIBRARY_URL"); base != nullptr && *base != '\0') {
    std::string text(base);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
  }
#endif
  return "https://ollama.com";
}

std::string ollama_search_url(std::string_view base, std::string_view query) {
  return std::string(base) + "/search?q=" + percent_encode_query(query) + "&p=1";
}

nlohmann::json search_answer(std::string_view body) {
  nlohmann::json value = core::parse_json_bounded(body);
  if (value.is_discarded()) return nlohmann::json{{"models", nlohmann::json::array()}};
  return value;
}

core::Result<nlohmann::json> ollama_search(const std::string& query) {
  net::HttpRequest request;
  request.url = ollama_search_url(ollama_library_base(), query);
  request.user_agent = kProxyUserAgent;
  request.total_timeout = std::chrono::seconds(10);
  request.headers.push_back({"Accept", "application/json"});
  auto answer = net::http_call(request);
  if (!answer) return std::unexpected(process::prefixed_error("Ollama search: ", answer.error()));
  return search_answer(
      decode_body_text(answer->body, net::find_header(answer->head.headers, "content-type")));
}

}  // namespace velto::backends
